#pragma once
// The development features (prepress, queue, languages, designer) and the gate that hides the
// pages and routes of a switched-off feature. A shipped build switches none of them on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
struct Response;
}  // namespace tollmark::core

namespace tollmark::web {

constexpr std::string_view DEV_FEATURE_NAMES[] = {"prepress", "queue", "languages", "designer"};

// The known feature names listed in cfg["dev_features"], sorted; empty in a shipped build.
std::vector<std::string> dev_features_from(const Json& cfg, bool shipped);

// The feature a path needs ("queue", "prepress"), or "" for a path that is always open.
std::string feature_for_path(std::string_view path);

// Nothing to let the request go on, or a 404 answer when the path's feature is off.
std::optional<core::Response> dev_gate(core::App& app, core::Request& req);

}  // namespace tollmark::web
