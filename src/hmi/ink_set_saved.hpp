#pragma once
// The ink set the operator confirmed (the setting `ink_set`), read back in its head form (with a
// per-ink view derived from the heads) or in the older per-ink form, normalised. Safe from any
// thread: the setting is read as one copy.
#include <array>
#include <optional>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

// The inks an operator may assign to a head channel, in the order of the per-ink view.
inline constexpr std::array<const char*, 9> INK_PALETTE{"primer", "white",  "cyan",       "magenta",      "yellow",
                                                        "black",  "clear",  "light_cyan", "light_magenta"};
inline constexpr std::array<const char*, 2> INK_SET_SOURCES{"detected", "manual"};
inline constexpr int INK_MAX_HEADS = 64;
inline constexpr int INK_MAX_CHANNELS = 32;

// The saved ink set from the setting's value, or null when none usable is stored.
Json saved_ink_set(const Json& stored);
Json saved_ink_set(core::App& app);

// Per ink of INK_PALETTE placed on some head: {name, enabled, channels, heads}, counting channels
// on heads that are on.
Json saved_ink_channels(const Json& heads);

// The detected primer state as true ("on"), false ("off") or nullopt.
std::optional<bool> detected_on(const Json& detected);

}  // namespace tollmark::hmi
