#pragma once
// The JSON text of each listed job, kept between job-list requests. A job's text is built from the
// database, the settings, the clock and the folders; it is kept while no settings change and no
// change of the database's schema has come since it was built, for at most a second (which bounds
// what a change made outside the process can leave unseen), and never for a job whose text moves
// with the clock or a folder's reachability (one waiting on the RIP, one whose copy is blocked).
// A commit of this process drops the texts of the jobs it changed (their rows or their artifact
// records, as the journal of changed rows tells them): the jobs the changed rows belong to now, and
// the jobs whose kept texts were built from those rowids (a deleted or moved record, or a rowid
// SQLite gave again to another job's row). The texts of every job go when that cannot be told, or
// when the commit changed prints, groups, a printed job, a job row it deleted or any other table.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::parts {
struct JobListQuery;
}  // namespace tollmark::parts

namespace tollmark::core {
class Connection;
}  // namespace tollmark::core

namespace tollmark::jobs {

inline constexpr auto JOB_TEXT_MAX_AGE = std::chrono::seconds(1);
inline constexpr size_t JOB_TEXT_CACHE_MAX_BYTES = 32u << 20;
// Most rowids (job rows and artifact records) the kept texts were built from, over all texts.
inline constexpr size_t JOB_TEXT_CACHE_MAX_ROWS = 256000;
// How long a list request waits for another request that is building the texts before it builds
// them itself.
inline constexpr auto JOB_TEXT_BUILD_WAIT = std::chrono::milliseconds(50);

using JobText = std::shared_ptr<const std::string>;

class JobTextCache {
 public:
  // What the kept texts were built under.
  struct Stamp {
    std::string db_path;
    std::string file;  // as the journal of changed rows names it
    uint64_t commits = 0;
    uint64_t position = 0;  // of the journal of changed rows
    int64_t schema = 0;
    uint64_t settings = 0;
    std::chrono::steady_clock::time_point at;
  };

  explicit JobTextCache(core::App& app);

  // The stamp of now, taken before a reading.
  Stamp stamp(core::Connection& conn) const;
  // Brings the kept texts from their stamp to `now`, dropping those the commits in between
  // changed (all of them when that cannot be told); reads through `conn`.
  void catch_up(core::Connection& conn, const Stamp& now);
  // Whether texts kept under `now` may be there at all (else the page need not be looked up).
  bool holds(const Stamp& now);
  // The texts of `ids`, in order, when kept under `now` (a null text for an id not kept); nullopt
  // when no text is kept under `now`. The texts are shared, never copied.
  std::optional<std::vector<JobText>> find(const Stamp& now, const std::vector<std::string>& ids);
  // The rowids a job's text was built from: its row and its artifact records.
  struct Rows {
    std::vector<int64_t> job, artifacts;
  };
  using RowsOfJobs = std::unordered_map<std::string, Rows>;
  // Keeps the texts of the jobs (decorated records) built under `built`, when nothing changed since;
  // `rows` holds the rowids each was built from (a job missing there is not kept).
  void store(const Stamp& built, const Json& jobs, const std::vector<JobText>& texts, const RowsOfJobs& rows);
  // One request at a time builds texts, so that requests arriving meanwhile wait for them (up to
  // JOB_TEXT_BUILD_WAIT) instead of all building the same texts at once. While a BuildTurn owns
  // the turn, others wait; one that waited in vain builds anyway, without the turn.
  class BuildTurn {
   public:
    explicit BuildTurn(JobTextCache& cache);
    ~BuildTurn();
    BuildTurn(const BuildTurn&) = delete;
    BuildTurn& operator=(const BuildTurn&) = delete;
    bool owned() const { return owned_; }

   private:
    JobTextCache& cache_;
    bool owned_ = false;
  };

 private:
  struct Kept {
    JobText text;
    Rows rows;
  };
  using Owners = std::unordered_map<int64_t, std::string>;  // rowid -> the job whose kept text read it

  bool current(const Stamp& s) const TM_REQUIRES(mu_);
  void clear() TM_REQUIRES(mu_);
  void drop(const std::string& id) TM_REQUIRES(mu_);

  core::App& app_;
  util::Mutex mu_;
  std::optional<Stamp> stamp_ TM_GUARDED_BY(mu_);
  std::unordered_map<std::string, Kept> texts_ TM_GUARDED_BY(mu_);
  Owners job_owners_ TM_GUARDED_BY(mu_);       // of rows of jobs
  Owners artifact_owners_ TM_GUARDED_BY(mu_);  // of rows of job_artifacts
  size_t bytes_ TM_GUARDED_BY(mu_) = 0;
  bool building_ TM_GUARDED_BY(mu_) = false;  // a BuildTurn owns the turn
  std::condition_variable turn_free_;  // the turn was given back
};

// The JSON text of each job of the list page `query` selects, as the list reply writes them.
std::vector<JobText> listed_job_texts(core::App& app, core::Connection& conn, const parts::JobListQuery& query);

}  // namespace tollmark::jobs
