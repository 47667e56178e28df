#pragma once
// Hands the page-preview pipeline (proxies, prepared sources, warm-up queue) to the ink-channel
// views, which sit beside it and cannot call it directly.
namespace tollmark::core {
class App;
}

namespace tollmark::app {

void wire_ink_channel_sources(core::App& app);

}  // namespace tollmark::app
