#pragma once
// The copies waiting for a printer folder, counted per part, kept between requests and brought up
// to date from the rows this process's commits changed: a commit that touches some jobs or their
// artifact records reads those jobs' copies again, not the whole table. The whole table is read
// again when the changed rows cannot be told (see core/row_changes.hpp), when the publish queue's
// start moved, when the database file changed, and at the latest PENDING_COPIES_MAX_AGE after the
// last whole reading (so a change by another program shows by then); that reading is one caller's,
// while the callers meanwhile are given what is kept. Safe from any thread.
//
// One per App: app.service<rip::PendingCopies>().
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Connection;
}  // namespace tollmark::core

namespace tollmark::rip {

inline constexpr auto PENDING_COPIES_MAX_AGE = std::chrono::seconds(2);

class PendingCopies {
 public:
  // Copies of one part: failed ones and the others still to be made.
  struct Tally {
    int64_t waiting = 0;
    int64_t failed = 0;
  };
  using Tallies = std::map<std::string, Tally>;  // by the job's part ("category")

  explicit PendingCopies(core::App& app);

  // The tallies as the database's rows stand now. Throws DbError.
  std::shared_ptr<const Tallies> tallies();

 private:
  struct Row {
    std::string category;
    bool failed = false;
  };
  struct Kept {
    std::string file;
    uint64_t position = 0;
    std::chrono::steady_clock::time_point read_at;  // of the last whole reading
    std::map<std::string, std::vector<Row>> by_job;
    std::shared_ptr<const Tallies> tallies;
  };

  // The pending copies of `jobs` (all of them when null), by job.
  static std::map<std::string, std::vector<Row>> read_rows(core::Connection& conn, const std::vector<std::string>* jobs);
  // Brings `kept` from its position to `position` from the changed rows alone; false when they
  // cannot be told.
  static bool catch_up(core::Connection& conn, Kept& kept, uint64_t position);
  static std::shared_ptr<const Tallies> count(const Kept& kept);

  core::App& app_;
  util::Mutex mu_;                              // short: the kept state's pointer
  std::shared_ptr<const Kept> kept_ TM_GUARDED_BY(mu_);
  util::Mutex update_mu_;                       // one caller brings the state up to date at a time
};

}  // namespace tollmark::rip
