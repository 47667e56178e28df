#pragma once
// The families of GET /api/versions/top over the live submitted jobs (not removed, `adopted` 0),
// kept between requests family by family and brought up to date from the job rows this process's
// commits changed (core::rows_changed): a changed row whose grouped columns read as before changes
// nothing; otherwise only the families it was and is in are grouped again. The whole table is
// read again when the changed rows are not known, when the rows kept no longer number as many as
// the table's (counted after every change that may have deleted rows unseen; after changes of live
// rows in place under their ids, a count of at most TOP_VIEW_COUNT_MAX_AGE ago stands), when the
// library folder moved, and at the latest TOP_VIEW_MAX_AGE after the last
// whole read, so a change by another program shows by then. Jobs are taken in rowid order (the
// table's own row order). Safe from any thread: one request at a time brings the view up to date.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/connection.hpp"
#include "jobs/part_routes/artwork_versions.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

inline constexpr auto TOP_VIEW_MAX_AGE = std::chrono::seconds(30);
// How long a count of the table's rows stands for changes that cannot have deleted rows unseen.
inline constexpr auto TOP_VIEW_COUNT_MAX_AGE = std::chrono::seconds(1);

class TopFamiliesView {
 public:
  explicit TopFamiliesView(core::App& app);

  // The top list (top_family_list) of the jobs as `conn` reads them now.
  Json top(core::Connection& conn, int64_t limit);

  struct Row {
    bool live = false;
    VersionedJob job;  // live rows only
    bool operator==(const Row&) const = default;
  };

 private:
  // The live rows of one part sharing a family key.
  struct Family {
    std::set<int64_t> rowids;
    std::optional<TopFamilyEntry> entry;  // none with fewer than two versions
    bool stale = true;
  };
  struct Part {
    std::unordered_map<std::string, Family> families;  // by family key
  };

  void read_all(core::Connection& conn) TM_REQUIRES(mu_);
  // Reads the rows again (a row no longer there is dropped); false when the view must be read whole.
  bool read_changed(core::Connection& conn, const std::vector<int64_t>& rowids,
                    std::chrono::steady_clock::time_point now) TM_REQUIRES(mu_);
  void put(int64_t rowid, Row row) TM_REQUIRES(mu_);
  void drop(int64_t rowid) TM_REQUIRES(mu_);
  Family& family_of(const VersionedJob& job) TM_REQUIRES(mu_);
  // Groups the stale families again; drops the families and parts left empty.
  void regroup() TM_REQUIRES(mu_);

  core::App& app_;
  util::Mutex mu_;
  bool built_ TM_GUARDED_BY(mu_) = false;
  std::string file_ TM_GUARDED_BY(mu_);
  std::filesystem::path root_ TM_GUARDED_BY(mu_);
  uint64_t position_ TM_GUARDED_BY(mu_) = 0;
  std::chrono::steady_clock::time_point read_at_ TM_GUARDED_BY(mu_);
  // When the table's rows last numbered as many as the rows kept.
  std::chrono::steady_clock::time_point counted_at_ TM_GUARDED_BY(mu_);
  std::map<int64_t, Row> rows_ TM_GUARDED_BY(mu_);  // every row of the table
  std::map<std::string, Part> parts_ TM_GUARDED_BY(mu_);
  bool changed_ TM_GUARDED_BY(mu_) = true;  // a family's rows changed since `ranked_` was made
  // The entries ranked as the top list takes them (most versions, most rips, then parts by their
  // first live row and families by theirs).
  std::vector<const TopFamilyEntry*> ranked_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::jobs
