#pragma once
// The ink-channel routes of the preview screens: preview info, channel check, press view and seam
// view.
#include <cstddef>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

// The most files one channel check may ask (each one opened and read; each path within
// core::PATH_TEXT_MAX_BYTES).
inline constexpr size_t CHANNEL_CHECK_MAX_PATHS = 1000;

void register_ink_channel_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::preview
