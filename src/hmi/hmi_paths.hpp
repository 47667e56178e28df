#pragma once
// Where the printer's operator software (HMI) and the ink system keep the files we read, and where
// the HMI's event log comes from. The paths are Windows texts, joined by the Windows rule (one
// backslash between parts, none added after a part that already ends in a separator); open them
// through platform::local_path. Nothing is cached: every call reads the settings afresh, so a
// changed `machine` or a newly installed HMI folder counts at the next call. Safe from any thread.
#include <array>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

// HMI root folder of each printer model, in the order of the fall-back search.
struct HmiRoot {
  const char* model_key;
  const char* folder;
};
inline constexpr std::array<HmiRoot, 2> HMI_ROOTS{{{"Tarnel", "Tarnel"}, {"Osvik", "Osvik"}}};

// The keys of the HMI paths record, in order.
inline constexpr std::array<const char*, 5> HMI_PATH_KEYS{"ink_system", "heads_config", "head_omission",
                                                          "settings", "event_log"};

inline constexpr const char* HMI_SYSTEM_DRIVE = "C:\\";
inline constexpr const char* HMI_DEFAULT_PROGRAM_DATA = "C:\\ProgramData";
// The `event_log` value that means the live Windows Application log, read through the system tool.
inline constexpr const char* HMI_EVENT_LOG_TOOL = "wevtutil";

// `a` and `b` joined by the Windows rule; an empty `a` gives `b`.
std::string win_join(std::string_view a, std::string_view b);

// The HMI root folder name under `drive` (a drive such as "C:\" or a lab root folder): the folder
// of the model named by the setting `machine` when that model has one; otherwise the first of
// HMI_ROOTS that exists under `drive`; otherwise "Tarnel". Never throws.
std::string hmi_root_name(core::App& app, std::string_view drive);

// The four file paths (`ink_system`, `heads_config`, `head_omission`, `settings`) under `drive`
// and the program-data folder `program_data`. Never throws.
Json drive_hmi_paths(core::App& app, std::string_view drive, std::string_view program_data);

// A new record with exactly the keys of HMI_PATH_KEYS, each a non-empty text. Outside a shipped
// build the development setting `lab_hmi_paths` (an object with an optional lab `root` that takes
// the place of the system drive, and direct paths under the record's keys) moves the paths; a
// malformed override is ignored in whole or in part. Opens no file; never throws.
Json hmi_paths(core::App& app);

// The record's `event_log` alone, as hmi_paths gives it, without the look-ups of the HMI's folder
// that the file paths need. Never throws.
std::string hmi_event_log(core::App& app);

}  // namespace tollmark::hmi
