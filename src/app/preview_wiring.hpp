#pragma once
// Hands the page-preview pipeline (proxies, prepared sources, warm-up queue) to the ink-channel
// views, which sit beside it and cannot call it directly.
namespace tollmark::core {
class App;
}

namespace tollmark::core {

void wire_ink_channel_sources(App& app);

}  // namespace tollmark::core
