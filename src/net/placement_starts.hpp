#pragma once
// Which start of the program placed a temporary copy into a folder that other programs watch. Each
// start has an id of its own (START_ID_HEX_DIGITS random hex digits), written into the names of
// its copies and kept in the program folder after the ids of the starts before it. A copy whose
// name carries the id of an earlier start of this program folder was cut by that start's end (a
// kill, a stop while a share hung) and no copy will come of it: the next sweep of its folder
// removes it at once. A process id would not do: the system gives it to another process (or
// thread) later, and a call hung in a share keeps an ended process's id taken until the share
// answers. Copies of starts not recorded here (another PC, another program folder) only go by the
// hour's rule.
//
// Process-wide: the start calls begin_placement_start before it places anything; until then (tests,
// tools) the process has an id of its own and knows no earlier start. Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace tollmark::net {

constexpr const char* PLACEMENT_STARTS_FILE = "placement_starts.txt";  // in the program folder, one id a line, newest last
constexpr size_t PLACEMENT_STARTS_KEPT = 500;   // earlier starts whose cut copies a start knows as its program's own
constexpr size_t START_ID_HEX_DIGITS = 12;      // a start's id: lower-case hex digits
// The longest file of ids read (each line an id and its end); a longer one is not this program's.
constexpr uint64_t PLACEMENT_STARTS_FILE_MAX_BYTES = (PLACEMENT_STARTS_KEPT + 1) * (START_ID_HEX_DIGITS + 2);

// Makes this start's id and records it in `program_folder`'s PLACEMENT_STARTS_FILE after the ids
// already there (the newest PLACEMENT_STARTS_KEPT kept), which become the earlier starts. A file
// that cannot be read (or is not of this form) is logged and left as it is, and no earlier start is
// known; one that cannot be written is logged (this start's copies, should they be cut, then go by
// the hour's rule). Returns this start's id.
std::string begin_placement_start(platform::FileSystem& files, const std::filesystem::path& program_folder);

// This start's id (one made for the process when no start was begun).
std::string this_start_id();

// Whether `id` is the id of an earlier start of this program folder (never this start's own).
bool is_earlier_start(std::string_view id);

// Whether `text` has the form of a start's id.
bool is_start_id(std::string_view text);

}  // namespace tollmark::net
