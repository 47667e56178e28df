#pragma once
// The answer to a file write that failed, decided by its code: a full disk (or quota) is 507
// `disk_full` with the disk-full sentence, anything else (a read-only disk, an input/output error)
// is 500 with the route's own sentence naming what was not saved. No reply names a path of this
// PC; the path goes to the log line.
#include <optional>
#include <string>

#include "core/connection.hpp"
#include "core/http.hpp"
#include "platform/write_error.hpp"

namespace tollmark::core {

// Translation key of the disk-full sentence, and of the fallback for a write no route named.
constexpr const char* DISK_FULL_KEY = "err_disk_full";
constexpr const char* WRITE_FAILED_KEY = "err_write_failed";
constexpr const char* DATABASE_NOT_WRITTEN_KEY = "err_database_not_written";

// The HttpError for `error` (logged here with its path, prefixed by `what`): 507 with `disk_full_key`
// and code "disk_full" when the disk is full, else 500 with `not_saved_key`, the code `code` and
// the error's own words (no path) in the field `detail`.
core::HttpError write_refusal(const platform::WriteError& error, const char* what, const char* not_saved_key = WRITE_FAILED_KEY,
                             const char* code = "not_saved", const char* disk_full_key = DISK_FULL_KEY);

// The HttpError for a job database write that failed (logged here with `what`): 507 `disk_full`
// for a full disk, 500 `database_not_written` for a write the file refused; nullopt for any other
// database error, which is the caller's to answer.
std::optional<core::HttpError> db_write_refusal(const core::DbError& e, const std::string& what);

// Throws write_refusal(...) when `error` holds one.
void refuse_if_failed(const platform::WriteError& error, const char* what, const char* not_saved_key = WRITE_FAILED_KEY,
                      const char* code = "not_saved");

}  // namespace tollmark::core
