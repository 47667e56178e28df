/*
 * Runs submitted functions one after another on a worker thread and keeps their outcomes in a
 * table for pollers. submit() enters the record under mu_, lets go of it and then queues the
 * function under queue_mu_. run() takes the function off the queue, and run_one() leads its record
 * through "running" to "done" or "failed". Functions on the worker reach their record by id
 * through find(), so a pruned record is simply missed. The rest are free functions that reach the
 * App's table, check ids and read JSON records from disk.
 */
#include "designer/place/job_runner.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/app.hpp"
#include "core/worker.hpp"
#include "designer/files.hpp"
#include "platform/file_reads.hpp"
#include "platform/system.hpp"
#include "platform/write_error.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace tollmark::designer {

DesignerJobs::DesignerJobs(core::App& app) : app_(app) {}

DesignerJobs::~DesignerJobs() {
  std::shared_ptr<core::Worker> worker;
  {
    util::MutexLock lk(mu_);
    closed_ = true;
    // The pointer is copied out so that stop() runs with mu_ free: a job still running needs mu_
    // in set_progress() and finish().
    worker = worker_;
  }
  if (worker) {
    worker->stop();
    // The App's worker set outlives this table and asks the worker to stop again later.
    worker->set_stop_hook(nullptr);
  }
}

std::string DesignerJobs::submit(const std::string& kind, JobFunction fn) {
  std::string id = util::uuid4_hex();
  {
    util::MutexLock lk(mu_);
    Record rec;
    rec.id = id;
    rec.kind = kind;
    // The record is in the table before the function is queued, so the worker finds it and a poll
    // with the new id succeeds at once.
    records_.push_back(std::move(rec));
    // List iterators stay valid while other records are added or erased, so the index can hold
    // them.
    index_[id] = std::prev(records_.end());
    // Only finished jobs go, oldest first; a queued or running job at the front holds back the rest.
    while (records_.size() > PLACE_JOBS_KEPT) {
      // With 200 finished records kept, the next submission makes 201 and drops one. The record
      // just added is still queued, so the loop stops there at the latest and front() always has a
      // record.
      const Record& oldest = records_.front();
      if (oldest.state == "queued" || oldest.state == "running") break;
      index_.erase(oldest.id);
      records_.pop_front();
    }
    // A worker that ended on its own is replaced; one stopped with the App is not.
    const bool stopped = worker_ && worker_->stop_requested();
    if (!closed_ && !stopped && (!worker_ || !worker_->running())) {
      worker_ = app_.workers.add(DESIGNER_WORKER_NAME, [this](core::Worker& self) { run(self); });
      worker_->set_stop_hook([this] {
        // Taking queue_mu_ before the notify keeps the wake-up from falling between the worker's
        // test of its wait condition and its sleep, where it would be lost.
        util::MutexLock qlk(queue_mu_);
        queue_cv_.notify_all();
      });
      worker_->start();
    }
  }
  {
    util::MutexLock qlk(queue_mu_);
    queue_.emplace_back(id, std::move(fn));
  }
  queue_cv_.notify_one();
  return id;
}

std::optional<Json> DesignerJobs::view(const std::string& job_id) const {
  util::MutexLock lk(mu_);
  auto it = index_.find(job_id);
  if (it == index_.end()) return std::nullopt;
  const Record& r = *it->second;
  return Json{{"id", r.id},         {"kind", r.kind},     {"state", r.state},
              {"progress", r.progress}, {"result", r.result}, {"error", r.error}};
}

size_t DesignerJobs::size() const {
  util::MutexLock lk(mu_);
  return records_.size();
}

// The pointer may be used only while mu_ is held, since a later submit() can prune a finished
// record.
DesignerJobs::Record* DesignerJobs::find(const std::string& job_id) {
  auto it = index_.find(job_id);
  return it == index_.end() ? nullptr : &*it->second;
}

void DesignerJobs::run(core::Worker& self) {
  platform::lower_thread_priority();
  while (true) {
    // Declared inside the loop so that the function and what it captured are destroyed before the
    // next wait. A layer reservation held only by the job is thus released right after it, though
    // finish() has by then already shown the outcome.
    std::pair<std::string, JobFunction> next;
    {
      util::MutexLock qlk(queue_mu_);
      qlk.wait(queue_cv_, [&]() TM_REQUIRES(queue_mu_) { return !queue_.empty() || self.stop_requested(); });
      // A stop is looked at before the queue, so functions still waiting are not run.
      if (self.stop_requested()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    run_one(next.first, next.second);
  }
}

void DesignerJobs::run_one(const std::string& job_id, const JobFunction& fn) {
  std::string kind;
  {
    util::MutexLock lk(mu_);
    Record* rec = find(job_id);
    if (!rec) return;  // pruned meanwhile: dropped without a trace
    rec->state = "running";
    kind = rec->kind;
  }
  // The callback holds the id, not a record pointer, and looks the record up under the lock at
  // each report.
  const JobProgress progress = [this, job_id](double fraction) { set_progress(job_id, fraction); };
  // Each way out of the function ends in finish(), and no exception of a job gets out to end the
  // worker loop.
  try {
    Json result = fn(progress);
    finish(job_id, "done", std::move(result), nullptr);
  } catch (const PlaceError& e) {
    Json error = {{"code", e.code()}};
    if (e.limit() && !e.limit()->empty()) error["limit"] = *e.limit();
    if (e.field() && !e.field()->empty()) error["field"] = *e.field();
    finish(job_id, "failed", nullptr, std::move(error));
  } catch (const std::exception& e) {
    log::warning("Designer " + kind + " job failed: " + e.what());
    // A file that could not be written says so: the disk is full, or the file was not saved.
    const auto write = platform::write_failure_in(e);
    const char* code = !write ? "failed" : write->disk_full() ? "disk_full" : "not_saved";
    finish(job_id, "failed", nullptr, Json{{"code", code}});
  } catch (...) {
    log::warning("Designer " + kind + " job failed: unknown error");
    finish(job_id, "failed", nullptr, Json{{"code", "failed"}});
  }
}

void DesignerJobs::set_progress(const std::string& job_id, double fraction) {
  double v = std::max(0.0, std::min(1.0, fraction));
  // std::min(1.0, NaN) gives 1.0 because the comparison is false, so without this line a NaN would
  // show as full progress.
  if (std::isnan(fraction)) v = 0.0;
  // For example 0.12345 becomes 123.45, rounds to 123 and is stored as 0.123.
  v = std::round(v * 1000.0) / 1000.0;
  util::MutexLock lk(mu_);
  if (Record* rec = find(job_id)) rec->progress = v;
}

void DesignerJobs::finish(const std::string& job_id, const char* state, Json result, Json error) {
  util::MutexLock lk(mu_);
  Record* rec = find(job_id);
  if (!rec) return;
  rec->state = state;
  // A null error is what marks success, so a failing caller must pass a non-null one. A job may
  // return null and still be done; a failed job keeps the progress it last reported.
  if (error.is_null()) {
    rec->progress = 1.0;
    rec->result = std::move(result);
  } else {
    rec->error = std::move(error);
  }
}

std::string place_submit(core::App& app, const std::string& kind, JobFunction fn) {
  return app.service<DesignerJobs>()->submit(kind, std::move(fn));
}

std::optional<Json> place_job_view(core::App& app, const std::string& job_id) {
  auto jobs = app.find_service<DesignerJobs>();
  if (!jobs) return std::nullopt;
  return jobs->view(job_id);
}

bool place_hex_id(std::string_view value) {
  return value.size() == 32 &&
         std::all_of(value.begin(), value.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string place_now_iso() { return util::now_utc_iso(false); }

namespace {

std::optional<Json> record_of(const std::string& text) {
  if (!util::is_strict_utf8(text)) return std::nullopt;
  // The mark is valid UTF-8 and passes the check above, so it needs a test of its own.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;  // a byte-order mark is no JSON
  auto value = util::lenient_parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Json> place_read_json(platform::FileSystem& files, const std::filesystem::path& path) {
  try {
    auto text = platform::read_file(files, path);
    if (!text) return std::nullopt;
    return record_of(*text);
  } catch (...) {  // a record that cannot be read is no record, as the callers expect
    return std::nullopt;
  }
}

std::optional<Json> place_read_record(platform::FileSystem& files, const std::filesystem::path& path) {
  std::string text;
  if (const std::error_code ec = platform::read_whole_file(files, path, text)) {
    if (platform::names_nothing(ec)) return std::nullopt;
    throw FileUnreadable(path, ec);
  }
  // Only the parsing is inside the try, so the FileUnreadable thrown above still reaches the
  // caller.
  try {
    return record_of(text);
  } catch (...) {  // a content that is no record, as place_read_json takes it
    return std::nullopt;
  }
}

}  // namespace tollmark::designer
