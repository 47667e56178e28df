#pragma once
// Indexes beside the schema's own that serve hot queries: the job lists ordered by time, the
// job history's scan and the prints per job. Idempotent.
#include <atomic>

namespace tollmark::core {
class App;
}

namespace tollmark::core {
class Connection;
}  // namespace tollmark::core

namespace tollmark::db {

// Creates the indexes on the caller's connection (and transaction).
void create_perf_indexes(core::Connection& conn);

// Once per App, before the first list or history read: creates the indexes in a transaction of
// their own unless a run (or the start's schema step, init_db) already did. A failure (database busy or read-only) is logged and left
// for the next App; the reads work without the indexes, only slower.
void ensure_perf_indexes(core::App& app);

class PerfIndexesDone {
 public:
  explicit PerfIndexesDone(core::App&) {}
  std::atomic<bool> done{false};
};

}  // namespace tollmark::db
