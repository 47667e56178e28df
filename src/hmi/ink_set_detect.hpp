#pragma once
// The printer's ink set as its files describe it now: physical heads with the ink of each channel,
// one entry per ink with its supply slot and channel counts, the primer's state, the bad nozzles
// and the files consulted. Built afresh on every call; nothing is cached. Safe from any thread.
#include <vector>

#include "hmi/ink_files.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

inline constexpr int64_t NO_ADDRESS_POSITION = 1073741824;
inline constexpr const char* HEAD_OMISSION_ENGINE = "PrintEngine01";

// {available, heads, channels, primer, lc_lm, clear_channels, varnish_heads, nozzle_replacement,
// sources}, or {available: false, sources} when neither the ink-supply file nor the head
// configuration gave a result.
Json read_ink_set(core::App& app);

// Head records grouped into physical heads (by CAN value, else address pair, else id), numbered.
Json physical_heads(const std::vector<HeadRecord>& active, const std::vector<HeadRecord>& parked);

// The detected ink set from file contents already read (nullopt for a file not read).
Json detect_ink_set(const std::optional<std::string>& ink_system, const std::optional<std::string>& heads_config,
                    const std::optional<std::string>& head_omission, Json sources);

}  // namespace tollmark::hmi
