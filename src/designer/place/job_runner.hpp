#pragma once
// The designer's job runner: every long designer operation (placing, proxies, segmenting,
// compiling, sending) runs as a job on the one background thread "designer-worker", one at a
// time in submission order. A route checks its input, submits a job function and answers 202 with
// the job id; the editor polls GET /api/designer/jobs/<id> until the job is "done" or "failed".
//
// The table keeps every queued and running job and the newest finished ones (about
// PLACE_JOBS_KEPT); finished jobs leave it oldest first, and only when a later submission prunes.
// Thread-safe; the table's lock is never held while a job runs.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "designer/place/place_error.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core

namespace tollmark::designer {

constexpr size_t PLACE_JOBS_KEPT = 200;
constexpr const char* DESIGNER_WORKER_NAME = "designer-worker";

// Reports the share of a job's work done (meant as 0..1; clamped and rounded to 3 decimals).
using JobProgress = std::function<void(double fraction)>;
// A job: runs on the worker with its progress callback and returns the job's result, or throws
// (PlaceError for a failure the editor is told about, anything else for "failed").
using JobFunction = std::function<Json(const JobProgress& progress)>;

// The job table and the worker of one App (an App service).
class DesignerJobs {
 public:
  explicit DesignerJobs(core::App& app);
  ~DesignerJobs();
  DesignerJobs(const DesignerJobs&) = delete;
  DesignerJobs& operator=(const DesignerJobs&) = delete;

  // Records a queued job of `kind`, prunes finished records beyond PLACE_JOBS_KEPT, starts the
  // worker when there is none, queues `fn` and returns the new job id. Returns at once.
  std::string submit(const std::string& kind, JobFunction fn);
  // A copy of the job's record {id, kind, state, progress, result, error}; nullopt when unknown.
  std::optional<Json> view(const std::string& job_id) const;
  // Records in the table (queued, running and kept finished ones).
  size_t size() const;

 private:
  struct Record {
    std::string id;
    std::string kind;
    std::string state = "queued";
    double progress = 0.0;
    Json result;  // null until done
    Json error;   // null until failed
  };

  void run(core::Worker& self);
  void run_one(const std::string& job_id, const JobFunction& fn);
  void set_progress(const std::string& job_id, double fraction);
  void finish(const std::string& job_id, const char* state, Json result, Json error);
  Record* find(const std::string& job_id) TM_REQUIRES(mu_);

  core::App& app_;
  mutable util::Mutex mu_;
  std::list<Record> records_ TM_GUARDED_BY(mu_);  // submission order, oldest first
  std::unordered_map<std::string, std::list<Record>::iterator> index_ TM_GUARDED_BY(mu_);
  std::shared_ptr<core::Worker> worker_ TM_GUARDED_BY(mu_);
  bool closed_ TM_GUARDED_BY(mu_) = false;  // the runner is going: no new worker

  util::Mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::pair<std::string, JobFunction>> queue_ TM_GUARDED_BY(queue_mu_);
};

// The App's job runner: DesignerJobs::submit and DesignerJobs::view of its service.
std::string place_submit(core::App& app, const std::string& kind, JobFunction fn);
std::optional<Json> place_job_view(core::App& app, const std::string& job_id);

// True only for exactly 32 lower-case hex digits (job, upload, place and compile ids).
bool place_hex_id(std::string_view value);
// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string place_now_iso();
// A JSON object read from a file; nullopt when the file cannot be read, is not UTF-8 or JSON, or
// holds anything but an object. Never throws.
std::optional<Json> place_read_json(platform::FileSystem& files, const std::filesystem::path& path);
// The same for a record a route answers by: nullopt when nothing is at `path` or what is there is no
// JSON object; throws FileUnreadable (designer/files.hpp) when the disk cannot read what is there (a
// folder in its place included), so that a record it cannot read is never taken for none.
std::optional<Json> place_read_record(platform::FileSystem& files, const std::filesystem::path& path);

}  // namespace tollmark::designer
