#pragma once
// The column names of the jobs table, kept per database file and schema version: reading them
// (pragma_table_info) compiles a PRAGMA anew on every call, even through a kept statement, which
// every job list request paid. A schema change, by this process or another, changes the version
// and so the names read. Inside a transaction, whose own schema changes a rollback undoes without
// a trace in the version, the names are read afresh and not kept. At most JOBS_COLUMNS_KEPT_MAX
// database files are remembered (the oldest goes first).
//
// One per App: app.service<JobsColumns>(). Safe from any thread; database errors (core::DbError)
// reach the caller.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Connection;
}  // namespace tollmark::core

namespace tollmark::parts {

inline constexpr size_t JOBS_COLUMNS_KEPT_MAX = 4;

class JobsColumns {
 public:
  explicit JobsColumns(core::App&) {}

  // The jobs table's column names as `conn` sees them now.
  std::vector<std::string> of(core::Connection& conn);
  size_t kept();  // database files remembered

 private:
  struct Kept {
    std::string db;
    int64_t schema = 0;
    std::vector<std::string> columns;
  };
  util::Mutex mu_;
  std::vector<Kept> kept_ TM_GUARDED_BY(mu_);  // oldest first
};

}  // namespace tollmark::parts
