#pragma once
// Whether an error is a job database write that failed (a full disk, or a write the file refused).
// The router answers such an error as the failed write it is (507 for a full disk, else 500 naming
// the database), so a route that answers its own errors lets it through.
#include <exception>

#include "core/connection.hpp"

namespace tollmark::core {

inline bool is_failed_write(const std::exception& e) {
  const auto* db_error = dynamic_cast<const DbError*>(&e);
  return db_error && (db_error->disk_full() || db_error->write_failed());
}

}  // namespace tollmark::core
