#pragma once
// Where a job's ripped files lie in the printer folders now (the search, for moving them to the
// top), and which files on disk are the job's ripped files (the collection, for removing a job).
// Both only read settings, the database and the disk; safe from any thread. Database errors
// (core::DbError) reach the caller.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::parts {

// The non-empty items of a `split_isi_paths` value (a list or its JSON text), as text.
std::vector<std::string> json_path_list(const Json& raw);

// The entries of a `scan_code` value: one {code} for a plain code; for a JSON list, objects with a
// non-empty `code` as they stand and non-blank strings as {code}.
std::vector<Json> parse_scan_code_entries(const Json& raw);

// `isi_path` when set, then the split-page paths (a path in both is listed twice).
std::vector<std::string> job_recorded_isi_paths(const Json& job);

// `actual_path` of every "hmi_copy" artifact of the job with one, by page; none for an empty id.
std::vector<std::string> job_hmi_copy_paths(core::App& app, const std::string& job_id);

// The job's ripped files that exist inside the configured printer folders, in the order found,
// in absolute form; with a fixed English message when there are none.
std::pair<std::vector<std::string>, std::string> resolve_job_printer_isi_paths(core::App& app, const Json& job);

// The job's ripped files on disk: recorded or same-named files in the RIP's output folder and the
// printer folders that carry the job's rip token, plus its copied printer-folder copies that lie
// inside a printer folder.
std::set<std::string> job_isi_files(core::App& app, const Json& row);

}  // namespace tollmark::parts
