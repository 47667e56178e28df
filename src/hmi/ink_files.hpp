#pragma once
// The ink system's ink-supply file and the HMI's head configuration and head-omission files, read
// into plain records. Pure functions of the bytes: no file, no state. Safe from any thread.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tollmark::hmi {

// The ink of each slot of the ink-supply file.
inline constexpr std::array<const char*, 8> INK_SLOTS{"primer", "white", "yellow", "cyan",
                                                      "magenta", "black", "clear", "unused"};
// A bad-nozzle range wider than this is ignored (and logged once per file), never expanded.
inline constexpr int64_t NOZZLE_RANGE_MAX = 65536;

struct InkChannel {
  std::optional<bool> enabled;
  std::optional<std::string> color;
};

struct HeadRecord {
  std::string id;
  std::optional<std::string> color;  // an ink name, or another normalised colour text
  std::string can;
  std::string address;
  std::vector<int64_t> nozzle_replacement;
};

// Slot -> channel of the ink-supply file (password elements cut out unread first); nullopt when
// the rest is not well-formed XML.
std::optional<std::map<int, InkChannel>> ink_channels(const std::string& data);

// The `add` elements (within the first `engine` element when one is named: none without it), in
// document order; nullopt when not well-formed XML.
std::optional<std::vector<HeadRecord>> read_heads(const std::string& data, const std::string& engine = "");

// The distinct nozzle numbers of a list such as "3, 7-9;12", ascending. `skipped` is set when a
// range wider than NOZZLE_RANGE_MAX was ignored.
std::vector<int64_t> nozzle_list(const std::optional<std::string>& text, bool* skipped = nullptr);

// "on", "off" or "misconfigured" from the primer slot's flag and the primer channels in use.
std::string primer_state(std::optional<bool> enabled, int64_t active);

// The integer a text holds (trimmed, optional sign), or nullopt.
std::optional<int64_t> int_value(const std::string& text);

// The bytes with every password element removed.
std::string cut_passwords(const std::string& data);

}  // namespace tollmark::hmi
