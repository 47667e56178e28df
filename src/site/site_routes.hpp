#pragma once
// The routes of the site of several PCs: this PC's identity and its siblings' states, the list of
// siblings, a probe of one, and the lookup of files already sent on any PC of the shop.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::site {
void register_site_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::site
