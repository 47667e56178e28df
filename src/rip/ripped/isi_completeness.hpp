#pragma once
// Whether a ripped file is whole: its header readable, its row table written and within the file,
// the file as long as the table (or, uncompressed, the rows) say, and no other program holding it
// open for writing. Stateless; safe from any thread. Reads at most the header and two table entries.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "isi/ink_profiles.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

// Reasons that mean the file is busy rather than broken (the watcher keeps trying).
inline constexpr std::string_view ISI_CANNOT_OPEN = "it cannot be opened yet";
inline constexpr std::string_view ISI_HELD_OPEN = "another program still has it open";

// nullopt when the file is whole; else a plain-English reason:
//   ISI_CANNOT_OPEN + " (<system error>)", "the header is not written yet",
//   "the row table is not written yet", "cannot read it (<error>)",
//   "the rows are not written yet (<size> of <expected> bytes)", ISI_HELD_OPEN.
// Never throws for file-system errors. `looked`: what a look at the file just told (the watcher's
// listing), judged instead of looking again; null: the file is looked at first. The file is opened
// once for the header and the row table.
std::optional<std::string> isi_incomplete_reason(platform::FileSystem& files, const fs::path& path, const isi::MachineProfile& profile,
                                                 const platform::FileStatus* looked = nullptr);

// True for a reason that begins with ISI_HELD_OPEN or ISI_CANNOT_OPEN.
bool is_held_reason(std::string_view reason);

// True when another process holds the file open for writing.
bool open_for_writing_elsewhere(const fs::path& path);

}  // namespace tollmark::rip
