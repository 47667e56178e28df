#pragma once
// The ports that browsers refuse to load pages from as unsafe (the "bad ports" of the Fetch
// standard, which Chromium, Edge and Firefox block with ERR_UNSAFE_PORT): a server bound to one
// of them runs, but no browser shows its pages.
#include <algorithm>
#include <array>

namespace tollmark::app {

inline constexpr std::array<int, 82> BROWSER_UNSAFE_PORTS = {
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
    69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,
    135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,
    540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659,
    4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

constexpr bool browser_refuses_port(int port) {
  return std::binary_search(BROWSER_UNSAFE_PORTS.begin(), BROWSER_UNSAFE_PORTS.end(), port);
}

}  // namespace tollmark::app
