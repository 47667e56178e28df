#pragma once
// The front and back pictures of a saved design version (versions/<n>/pictures/<side>.png): PNG
// files the editor makes, each stored once and never replaced.
#include <cstdint>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr uint64_t SEND_PICTURE_MAX = 20971520;  // largest picture in bytes (this size is accepted)
constexpr const char SEND_PNG[] = "\x89PNG\r\n\x1a\n";

void add_picture_handlers(core::App& app, core::HandlerMap& handlers);
// The picture upload's own body cap; run once the routes are in the router.
void register_picture_body_limit(core::App& app);

}  // namespace tollmark::designer
