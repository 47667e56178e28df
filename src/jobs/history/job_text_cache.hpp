#pragma once
// The JSON text of each listed job, kept between job-list requests. A job's text is built from the
// database, the settings, the clock and the folders; it is kept only while no commit of this
// process and no settings change has come since it was built, for at most a second (which bounds
// what a change made outside the process can leave unseen), and never for a job whose text moves
// with the clock or a folder's reachability (one waiting on the RIP, one whose copy is blocked).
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

namespace tollmark::core {
class App;
}
namespace tollmark::db {
class Connection;
struct JobListQuery;
}  // namespace tollmark::db

namespace tollmark::jobs {

inline constexpr auto JOB_TEXT_MAX_AGE = std::chrono::seconds(1);
inline constexpr size_t JOB_TEXT_CACHE_MAX_BYTES = 32u << 20;
// How long a list request waits for another request that is building the texts before it builds
// them itself.
inline constexpr auto JOB_TEXT_BUILD_WAIT = std::chrono::milliseconds(50);

using JobText = std::shared_ptr<const std::string>;

class JobTextCache {
 public:
  // What the kept texts were built under.
  struct Stamp {
    std::string db_path;
    uint64_t commits = 0;
    uint64_t settings = 0;
    std::chrono::steady_clock::time_point at;
  };

  explicit JobTextCache(core::App& app) : app_(app) {}

  // The stamp of now, taken before a reading.
  Stamp stamp(const db::Connection& conn) const;
  // Whether texts kept under `now` may be there at all (else the page need not be looked up).
  bool holds(const Stamp& now);
  // The texts of `ids`, in order, when every one is kept under `now`; else nullopt. The texts are
  // shared, never copied.
  std::optional<std::vector<JobText>> find(const Stamp& now, const std::vector<std::string>& ids);
  // Keeps the texts of the jobs (decorated records) built under `built`, when nothing changed since.
  void store(const Stamp& built, const Json& jobs, const std::vector<JobText>& texts);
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
  bool current(const Stamp& s) const;  // mu_ held

  core::App& app_;
  std::mutex mu_;  // guards the members below
  std::optional<Stamp> stamp_;
  std::unordered_map<std::string, JobText> texts_;
  size_t bytes_ = 0;
  bool building_ = false;             // a BuildTurn owns the turn (guarded by mu_)
  std::condition_variable turn_free_;  // the turn was given back
};

// The JSON text of each job of the list page `query` selects, as the list reply writes them.
std::vector<JobText> listed_job_texts(core::App& app, db::Connection& conn, const db::JobListQuery& query);

}  // namespace tollmark::jobs
