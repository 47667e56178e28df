#pragma once
// The job database's schema: the tables and indexes that init_db creates, the columns it adds to a
// file written by an older version and the one-off data migrations it records in db_meta.
// init_db runs at start-up (and again after the setup wizard imports a database), after the start-up
// integrity check of db/db_checks.hpp. Safe from any thread; each call uses its own connection.
#include <string>
#include <string_view>

#include "core/connection.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

constexpr const char* DB_FILE_NAME = "tollmark_jobs.db";
constexpr int DEFAULT_OPPORTUNITY = 2;  // default factor for white and clear ink that is not masked

// A new connection to the App's job database (busy timeout 5000 ms, WAL). Throws DbError.
core::Connection get_db(core::App& app);

// Checks, repairs or backs up the database file (db_checks.hpp), then brings it to the current
// schema in one transaction. Throws DatabaseInUseError when the file stays locked or a damaged file
// cannot be set aside, and DbError when a schema step fails (nothing of this run is kept then).
void init_db(core::App& app);

// The schema steps alone on an open connection (no integrity check); used by init_db and tests.
// `host_name` fills the printer column of rows written before it existed; `printer_name` is this
// PC's current printer display name.
void apply_schema(core::Connection& conn, const std::string& host_name, const std::string& printer_name);

// Rebuilds file_settings / file_notes from the old (part_name, filename) key to the
// (folder, part_name, filename) key on the caller's connection. Does nothing when the table is
// missing or already has `folder`. Drops a stale "<table>_v2" left by an interrupted rebuild first.
void rebuild_file_table_with_folder_key(core::Connection& conn, const std::string& table,
                                        const std::string& payload_column);

// Current local time as "%Y-%m-%d %H:%M:%S", the form of every time stamp of the job store.
std::string now_ts();

// A value for a TEXT column: "" for null, text as it is, anything else as its JSON text.
std::string column_text(const Json& value);

// The list kept in a TEXT column as JSON text: a list is returned as it is; empty, unreadable or
// non-list values give an empty list. Never throws.
Json json_list(const Json& value);
Json json_list(std::string_view text);

}  // namespace tollmark::db
