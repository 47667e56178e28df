/*
 * Turns failed writes into HTTP errors, logging the full description and giving the reply only a
 * key, a code and, for some, a detail. A full disk is tested first in both functions that build an
 * error, so it gets 507 whatever else holds.
 */
#include "core/write_refusal.hpp"

#include <string>

#include "util/log.hpp"

namespace tollmark::core {

core::HttpError write_refusal(const platform::WriteError& error, const char* what, const char* not_saved_key, const char* code,
                             const char* disk_full_key) {
  log::error(std::string(what) + ": not saved: " + error.describe());
  if (error.disk_full()) return core::HttpError(507, disk_full_key, "disk_full");
  // Only the system's message for the code goes out, as describe() may carry the path.
  return core::HttpError(500, not_saved_key, code, Json{{"detail", error.code.message()}});
}

std::optional<core::HttpError> db_write_refusal(const core::DbError& e, const std::string& what) {
  if (e.disk_full()) {
    log::error(std::string("Job database not written, the disk is full: ") + e.what() + " (" + what + ")");
    return core::HttpError(507, DISK_FULL_KEY, "disk_full");
  }
  if (e.write_failed()) {
    log::error(std::string("Job database not written: ") + e.what() + " (" + what + ")");
    return core::HttpError(500, DATABASE_NOT_WRITTEN_KEY, "database_not_written");
  }
  return std::nullopt;
}

void refuse_if_failed(const platform::WriteError& error, const char* what, const char* not_saved_key, const char* code) {
  // An error that holds nothing returns normally, without logging.
  if (error) throw write_refusal(error, what, not_saved_key, code);
}

}  // namespace tollmark::core
