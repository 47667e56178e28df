#pragma once
// The ink-channel routes of the preview screens: preview info, channel check, press view and seam
// view.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {
void register_ink_channel_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::preview
