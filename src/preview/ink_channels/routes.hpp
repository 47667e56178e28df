#pragma once
// The ink-channel routes of the preview screens: preview info, channel check, press view and seam
// view.
#include <cstddef>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

// What one channel check may ask: its files (each one opened and read) and the length of a path,
// the longest one Windows takes.
inline constexpr size_t CHANNEL_CHECK_MAX_PATHS = 1000;
inline constexpr size_t CHANNEL_CHECK_PATH_MAX_BYTES = 32767;

void register_ink_channel_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::preview
