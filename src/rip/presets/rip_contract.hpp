#pragma once
// What the system relies on of the two outside programs of the line: the ONYX RIP (program names,
// preset-folder layout, resolution keys) and the printer's HMI software (state file, alarm sound).
// Constants only; safe from any thread.
#include <array>
#include <string_view>
#include <utility>

#include "isi/printer_models.hpp"

namespace tollmark::rip {

// RIP program files, in order of preference.
constexpr std::array<std::string_view, 5> ONYX_EXE_NAMES = {
    "postershopLauncher.exe", "PosterShop.exe", "Onyx.exe", "OnyxThrive.exe", "OnyxProductionHouse.exe"};
// Process names that mean the RIP is running (the launcher alone does not count).
constexpr std::array<std::string_view, 4> ONYX_PROCESS_NAMES = {"PosterShop.exe", "Onyx.exe", "OnyxThrive.exe",
                                                               "OnyxProductionHouse.exe"};
// Where the RIP may be installed (Windows wildcard patterns, case-insensitive), in search order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> ONYX_SEARCH_PATTERNS = {{
    {"C:\\", "ONYX*\\Server"},
    {"C:\\", "ONYX*"},
    {"C:\\Program Files", "Onyx*"},
    {"C:\\Program Files", "ONYX*"},
    {"C:\\Program Files (x86)", "Onyx*"},
    {"C:\\Program Files (x86)", "ONYX*"},
}};

// A preset folder's settings file, inside its Info sub-folder, and the entry holding its print mode.
constexpr std::string_view PRESET_INFO_DIR = "Info";
constexpr std::string_view DEFAULT_SET_FILE = "Default.Set";
constexpr std::string_view DEFAULT_SET_PRINT_MODE = "PrintMode";
// Sub-folder names of the preset root that are never presets (compared lower-cased).
constexpr std::array<std::string_view, 1> SKIP_FOLDERS = {"info"};
// Entry names hidden from every listing (compared lower-cased).
constexpr std::array<std::string_view, 1> ALWAYS_HIDDEN_NAMES = {"system volume information"};

// A preset's resolution is valid exactly when it is empty or one of the printer's resolution keys
// (printer_models.hpp).
constexpr bool is_resolution_key(std::string_view key) {
  for (const auto& r : isi::RESOLUTIONS)
    if (key == r.key) return true;
  return false;
}

// HMI side: the state file and the alarm sound in the program folder.
constexpr std::string_view HMI_STATE_FILE = "hmi_state.json";
constexpr std::string_view HMI_ALARM_FILE = "hmi_alarm.wav";

// Intervals of the two watchers and the staleness limits of the HMI state file.
constexpr double PRESET_WATCH_INTERVAL_S = 5.0;
constexpr double HMI_WATCH_INTERVAL_S = 2.0;
constexpr double HMI_STALE_S = 10.0;          // older than this: no HMI
constexpr double HMI_FUTURE_LIMIT_S = 60.0;   // further ahead than this: a broken clock, treated as stale

// Process-list check of the RIP: command time-out and how long an answer is reused.
constexpr double ONYX_PROCESS_QUERY_TIMEOUT_S = 5.0;
constexpr double ONYX_RUNNING_CACHE_S = 5.0;

}  // namespace tollmark::rip
