#pragma once
// Writing job rows and their artifact rows.
//
// A job sent to the RIP is reserved (status "sending") before anything reaches a hot folder, then
// finished ("ok", with its artifacts) or failed; a job complete when recorded is inserted in one
// step. Artifacts (roles source_pdf, onyx_pdf, isi, hmi_copy per page) are made once per job.
// Each writer opens its own connection and commits once. Safe from any thread.
#include <string>
#include <string_view>

#include "core/connection.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

// Reserves the row with status "sending". Throws (DbError, duplicate id included) and writes nothing then.
void db_reserve_job(core::App& app, const Json& job);
// Sets the placed-file facts and status "ok" on the reserved row and makes its artifacts, in one
// commit. Throws std::runtime_error when no row has the job's id (nothing written), DbError otherwise.
void db_finish_sent_job(core::App& app, const Json& job);
// Marks the row failed with the message. Throws DbError.
void db_fail_reserved_job(core::App& app, const std::string& job_id, const std::string& error_message);
// Removes the reserved row of a send that was refused (its files could not be written), so the
// refused job never appears. Throws DbError.
void db_drop_reserved_job(core::App& app, const std::string& job_id);
// Row and artifacts in one commit; logs "DB insert failed for job ..." and rethrows on failure.
void db_insert_job(core::App& app, const Json& job);

// The row writer (28 columns) on the caller's connection; records the printer name first. Throws
// std::invalid_argument when id, timestamp or filename is missing.
void insert_job_row(core::App& app, core::Connection& conn, const Json& job);
// Makes the artifact rows of a job on the caller's connection unless it has some already.
void db_create_job_artifacts(core::App& app, core::Connection& conn, const Json& job);

// Base name by which artifacts are matched: "C:/x/Card.pdf" -> "Card", "Card-3.ISI" -> "Card".
std::string artifact_expected_base(std::string_view name_or_path);

}  // namespace tollmark::db
