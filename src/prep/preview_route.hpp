#pragma once
// The Prepare preview: a JPEG about 800 pixels high of one stage of a working set (the source or
// its background-removed image, the placed artboard, the layered artboard), PDF layers optionally
// switched off by name in a copy held in memory.
#include <set>
#include <string>

#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

inline constexpr int PREPARE_PREVIEW_HEIGHT = 800;
inline constexpr int PREPARE_PREVIEW_QUALITY = 85;

// The PDF with every group named in `hide_names`, and every group whose name is off by default,
// switched off in its default configuration; written uncompressed.
std::string pdf_with_groups_off(const std::string& path, const std::set<std::string>& hide_names);

core::Response api_prepare_preview(core::App& app, core::Request& req);

}  // namespace tollmark::prep
