#pragma once
// The publish queue: the background thread that finishes the printer-folder copies of ripped job
// pages that the ISI watcher could not make (the folder was away, the copy failed, or it never
// tried). Every `poll_sleep_s` it looks at the folder probe's state; it scans the queued copies
// every `scan_interval_s`, and at once when a folder the probe tracks comes back. A failed copy
// waits 30, 60, 120, then 300 s before its next try, unless its folder comes back first: then it
// is tried at that scan.
//
// One per App: app.service<PublishQueue>(). start/stop from any thread; scans on its own thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "rip/publish/pipeline_constants.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core

namespace tollmark::rip {

// What one queued copy came to.
enum class PublishRowOutcome { Published, Failed, Waiting };

class PublishQueue {
 public:
  explicit PublishQueue(core::App& app);
  ~PublishQueue();

  // For tests: shorter timings (call before start).
  void set_timings(double scan_interval_s, double poll_sleep_s);
  void start();  // a new "PublishQueue" worker
  void stop();   // asks the worker to end and waits for it

  // One scan over the queued copies (the worker's body calls it; tests may too). A copy whose
  // folder is among `recovered` (probe keys) is tried although its pause has not run out.
  void scan_once(const std::set<std::string>& recovered = {});
  // The folders of the probe's state (their keys) that went from unreachable to reachable since
  // the last call.
  std::set<std::string> check_recovery();
  // Removes from each printer folder that answers, once per start, the temporary copies that an
  // earlier start left when its end cut them (a kill, a stop while a share hung): a folder that gets
  // no new copy would keep them otherwise. A folder not ready (a share that does not answer) is
  // swept on the first call after the probe sees it answer; a share whose listing fails is told to the
  // probe and swept once it answers again (a local folder, by its next copy). Logs one line per folder swept.
  void sweep_cut_copies();
  // One queued copy (a row of select_candidates); `now` is the scan's start in epoch seconds.
  PublishRowOutcome process_row(const Json& row, double now, const std::set<std::string>& recovered = {});

  // The queued copies: hmi_copy rows not copied or gone, of live jobs, in scope and arrived.
  std::vector<Json> select_candidates();

 private:
  void loop(core::Worker& w);
  // Once every page of the job is in the printer folder, moves the job to the top of its list.
  void stamp_if_job_complete(const std::string& job_id, const std::string& printer_folder);

  core::App& app_;
  double scan_interval_s_ = PUBLISH_QUEUE_SCAN_INTERVAL_S;
  double poll_sleep_s_ = PUBLISH_QUEUE_POLL_SLEEP_S;
  std::map<std::string, int> last_reachable_;  // -1 unknown, 0 or 1; worker thread only
  std::set<std::string> swept_;                 // printer folders swept since the start; worker thread only
  util::Mutex mu_;
  std::shared_ptr<core::Worker> worker_ TM_GUARDED_BY(mu_);
};

// The meta object stored as JSON text; {} for anything that is not an object.
Json meta_dict(const Json& meta_json);
// "45 m", "2 h 5 m".
std::string format_wait_duration(double seconds);
// A file in `folder` with the same size and SHA-256 as `source_path` (temporary files excluded),
// the files read through `files` (the App's).
std::optional<std::string> find_identical_in_folder(platform::FileSystem& files, const std::string& folder,
                                                    const std::string& source_path);
// {waiting, failed, folders{folder: {waiting, reachable, code}}} of the queued copies, or with
// `unavailable` true when the database cannot be read. Touches no folder.
Json pending_publish_summary(core::App& app);

}  // namespace tollmark::rip
