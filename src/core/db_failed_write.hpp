#pragma once
// Whether an error is one of the job database that the router tells as what it is: a write that
// failed (507 for a full disk, else 500 naming the database), a database that stayed locked past
// its wait (503 database_busy, to be tried again) or a damaged one (503 database_unreadable). A
// route that answers its own errors lets these through.
#include <exception>

#include "core/connection.hpp"

namespace tollmark::core {

inline bool is_told_db_error(const std::exception& e) {
  const auto* db_error = dynamic_cast<const DbError*>(&e);
  return db_error && (db_error->disk_full() || db_error->write_failed() || db_error->busy() || db_error->corrupt());
}

}  // namespace tollmark::core
