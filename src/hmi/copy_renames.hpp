#pragma once
// The names a printer copy had before its job was renamed. The printer logs the name of the file it
// printed, and the print-log import may read that entry only after the rename (it reads once a
// minute, and not at all while the program's disk is full): a print that started before the rename
// is linked by the name the copy had then. Each copy keeps its last FORMER_COPY_NAMES_MAX names;
// the names of a copy gone go with its note of hmi_copies_seen (copy_order).
#include <string>

namespace tollmark::core {
class Connection;
}

namespace tollmark::hmi {

// Made with the database's other tables (db/schema). Its first column is the copy's key, as in
// hmi_copies_seen.
inline constexpr const char* COPY_FORMER_NAMES_TABLE = "hmi_copy_former_names";
inline constexpr int FORMER_COPY_NAMES_MAX = 8;

// In the caller's transaction, before the records name the copy's new path: the printer copies of
// `job_id` at `from`, and the job's own file when it is an adopted job at `from`, are renamed now.
// Throws core::DbError.
void note_copy_renamed(core::Connection& conn, const std::string& job_id, const std::string& from);

// The former names of copies no longer noted (their jobs deleted, copies replaced) go. Throws
// core::DbError.
void drop_former_names_of_copies_gone(core::Connection& conn);

}  // namespace tollmark::hmi
