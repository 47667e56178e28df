#pragma once
// The Unassigned card's records: ripped files that no job claims (kind ""), re-rips of a job page
// ("rerip", `in_place` when the RIP rewrote the job's own file) and byte-identical second copies
// ("duplicate"). One row of `unassigned_isi` per recorded file; a row waits ("unassigned") until it
// is sent or deleted, and then stays as history.
//
// Safe from any thread; each call opens and closes its own connection and lets database errors
// (core::DbError) reach the caller. Only the ISI watcher's thread records files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "db/isi_ownership.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::rip {

namespace fs = std::filesystem;

// A number or numeric text as a number; 0 for anything else.
double number_or_zero(const Json& v);

// A file's modification time in epoch seconds, looked at through `files` (a link followed); 0 with
// `ec` set when it cannot be looked at.
double file_mtime_epoch(platform::FileSystem& files, const fs::path& path, std::error_code& ec);

// Ink facts of a ripped file from its header record (the file itself is not read):
// {width_in, height_in, resolution, ink{nine channels, total}, ink_state "exact"|"estimate"}.
Json unassigned_fields(core::App& app, const Json& header);

// Where a recorded file belongs when it is a re-rip or duplicate of a job page.
struct UnassignedJobPage {
  std::string job_id;
  int64_t page_num = 1;
  std::string kind = "rerip";
  bool in_place = false;
};

// Records the ripped file as waiting and returns the row id; nullopt when its size or time cannot
// be read, a job owns it (unless in place) or it predates `unassigned_since`. Re-recording a path
// that waits refreshes its facts and keeps its id and arrival time.
std::optional<std::string> record_unassigned_file(core::App& app, const fs::path& fpath, const Json& header,
                                                  const std::optional<UnassignedJobPage>& page = std::nullopt);

// The waiting rows, newest file first, without the rows whose file is gone from a reachable folder
// (left in the table: a read writes nothing).
std::vector<Json> list_unassigned_isis(core::App& app);
// Removes the waiting rows whose file is gone from a reachable folder; returns how many. Throws when
// the database is not written (the rows stay, and a later pass tries again).
size_t drop_gone_unassigned(core::App& app);
// The row (any status) as an unassigned item; nullopt when there is none.
std::optional<Json> get_unassigned_row(core::App& app, const std::string& row_id);
// With `conn`, the change is made on the caller's connection (and its transaction).
void set_unassigned_status(core::App& app, const std::string& row_id, const std::string& status,
                           const std::string& sent_to = "", const std::string& sent_path = "",
                           const std::string& sent_job_id = "", core::Connection* conn = nullptr);
// A finished row for a file that never had one (an older file sent or deleted); `conn` as above.
std::string insert_unassigned_history(core::App& app, const fs::path& fpath, const Json& header,
                                      const std::string& status, const std::string& sent_to = "",
                                      const std::string& sent_path = "", const std::string& sent_job_id = "",
                                      core::Connection* conn = nullptr);
// Undoes a record made for a file that then stayed: the row waits again, with nothing of a send;
// a history row made for it (insert_unassigned_history) goes.
void reopen_unassigned_row(core::App& app, const std::string& row_id);
void drop_unassigned_row(core::App& app, const std::string& row_id);
// Deletes the waiting rows of exactly this path; returns how many.
int64_t drop_unassigned_path(core::App& app, const std::string& fpath);
// Part -> latest send time ("%Y-%m-%d %H:%M:%S").
std::map<std::string, std::string> unassigned_last_sent_by_part(core::App& app);
// A row (keyed by column) as the item the routes answer with.
Json unassigned_row_dict(core::App& app, const Json& row);

}  // namespace tollmark::rip
