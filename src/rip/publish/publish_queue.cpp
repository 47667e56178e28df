/*
 * Works off the queued printer-folder copies on one worker thread and sums up what is still
 * pending. Each wake finds the folders that have come back, sweeps temporary files, and scans if a
 * scan is due. A scan passes each candidate row to process_row, which records an identical file
 * already in the folder or publishes a new one, and writes final results and failures to the
 * page's hmi_copy artifact. The attempt count and the time of the next try live in that artifact's
 * meta, not in memory. A recovery is reported only once, so its set has to reach the scan of the
 * same wake.
 */
#include "rip/publish/publish_queue.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
#include "core/worker.hpp"
#include "db/artifacts.hpp"
#include "core/connection.hpp"
#include "rip/part_files/isi_to_top.hpp"
#include "parts/part_printer_folder.hpp"
#include "parts/printer_folders.hpp"
#include "rip/part_files/seed_folder.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/publish.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/publish/pending_copies.hpp"
#include "rip/publish/printer_folder_index.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_process.hpp"
#include "rip/ripped/page_claims.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/surely_gone.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

using util::get_or;
using util::get_text;

namespace {

// Failed rows remain candidates; only "copied" and "source_missing" take a row out for good.
// COALESCE makes a NULL and an empty removed_at both mean a live job.
const std::string& candidate_sql() {
  static const std::string sql =
      "SELECT a.id, a.job_id, a.page_num, a.expected_name, a.meta_json, a.status, a.error, a.created_at, "
      "j.category AS job_category FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
      "WHERE a.role = 'hmi_copy' AND a.status NOT IN ('copied', 'source_missing') AND "
      "COALESCE(j.removed_at, '') = '' AND " +
      std::string(PUBLISH_QUEUE_SCOPE_SQL) + " AND " + std::string(PUBLISH_QUEUE_ARRIVED_SQL);
  return sql;
}

// Takes the newest ISI artifact of the page that has a path, and returns an empty string when
// there is none.
std::string source_isi_path(core::App& app, const std::string& job_id, int64_t page) {
  core::Connection conn = app.db.open();
  auto v = conn.scalar(
      "SELECT actual_path FROM job_artifacts WHERE job_id = ? AND page_num = ? AND role = 'isi' AND "
      "COALESCE(actual_path, '') != '' ORDER BY created_at DESC LIMIT 1",
      {job_id, page});
  return v && v->is_string() ? v->get<std::string>() : "";
}

void write_artifact(core::App& app, const std::string& job_id, int64_t page, db::ArtifactUpdate u) {
  db::db_update_artifact(app, job_id, "hmi_copy", page, u);
}

}  // namespace

Json meta_dict(const Json& meta_json) {
  if (!meta_json.is_string()) return Json::object();
  const std::string text = meta_json.get<std::string>();
  // Empty text is read as "{}", and text that does not parse or holds, say, an array also ends as
  // an empty object, so callers can rely on lookups with defaults.
  auto parsed = util::lenient_parse(text.empty() ? "{}" : text);
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

std::string format_wait_duration(double seconds) {
  // Part minutes are dropped: 3599 s gives "59 m" and 7500 s gives "2 h 5 m". A negative span,
  // possible when the clock was set back, gives "0 m".
  const int64_t total_minutes = std::max<int64_t>(0, static_cast<int64_t>(std::trunc(seconds))) / 60;
  if (total_minutes < 60) return std::to_string(total_minutes) + " m";
  return std::to_string(total_minutes / 60) + " h " + std::to_string(total_minutes % 60) + " m";
}

// Sizes are compared first, so contents are read only for files of equal size. The first match in
// listing order is returned. A source or folder that cannot be read gives the same empty result as
// no match.
std::optional<std::string> find_identical_in_folder(platform::FileSystem& files, const std::string& folder,
                                                    const std::string& source_path) {
  const auto size = platform::file_size(files, source_path);
  if (!size) return std::nullopt;
  std::vector<platform::FolderEntry> entries;
  if (files.list_folder(folder, entries)) return std::nullopt;
  for (const auto& e : entries) {
    // A temporary file may already hold the full content, but recording it would tie the page to a
    // name that a sweep can remove.
    if (e.name.ends_with(net::PUBLISH_TEMP_SUFFIX) || e.name.ends_with(net::PUBLISH_CHECK_SUFFIX)) continue;
    const std::string path = (fs::path(folder) / e.name).string();
    // `size` is known to be set here, so a file whose size cannot be read compares as different
    // and is skipped.
    if (platform::file_size(files, path) != size) continue;
    if (rip::files_identical(files, path, source_path)) return path;
  }
  return std::nullopt;
}

PublishQueue::PublishQueue(core::App& app) : app_(app) {}

// The worker's function holds `this`, so the thread must have ended before the members go.
PublishQueue::~PublishQueue() { stop(); }

void PublishQueue::set_timings(double scan_interval_s, double poll_sleep_s) {
  scan_interval_s_ = scan_interval_s;
  poll_sleep_s_ = poll_sleep_s;
}

void PublishQueue::start() {
  util::MutexLock lk(mu_);
  worker_ = app_.workers.spawn("PublishQueue", [this](core::Worker& w) { loop(w); });
}

void PublishQueue::stop() {
  std::shared_ptr<core::Worker> w;
  {
    util::MutexLock lk(mu_);
    // The pointer is moved out under the lock and the worker stopped after it is released, so no
    // one waits on mu_ while the thread ends. A second call finds null and does nothing.
    w = std::move(worker_);
  }
  if (w) w->stop();
}

void PublishQueue::loop(core::Worker& w) {
  // The scans keep the machine's steady pace: timed by the PC's clock, a clock set back (its time
  // server putting it right) would hold every copy waiting for its try until it had caught up.
  std::optional<double> last_scan;
  while (!w.stop_requested()) {
    // Asked on every wake rather than on every scan, so a returning folder starts a scan without
    // waiting for the interval.
    const std::set<std::string> recovered = check_recovery();
    // Runs on the same thread before the scan, so this queue has no copy of its own under way
    // while temporary files are removed.
    sweep_cut_copies();
    if (!recovered.empty() || !last_scan || util::steady_seconds() - *last_scan >= scan_interval_s_) {
      try {
        scan_once(recovered);
      } catch (const std::exception& e) {
        log::error(std::string("PublishQueue: scan failed: ") + e.what());
      }
      // Set after a failed scan too, so an error that persists is met once per interval and not on
      // every wake.
      last_scan = util::steady_seconds();
    }
    if (!w.wait_for(poll_sleep_s_)) return;
  }
}

// Only a direct step from 0 to 1 counts as a recovery. A folder first seen reachable goes from -1
// to 1 and is not reported, nor is one that went from 0 through -1 to 1.
std::set<std::string> PublishQueue::check_recovery() {
  std::set<std::string> recovered;
  for (const auto& [key, state] : app_.service<net::FolderProbe>()->snapshot()) {
    auto it = last_reachable_.find(key);
    const int was = it == last_reachable_.end() ? -1 : it->second;
    const int is_now = state.reachable ? (*state.reachable ? 1 : 0) : -1;
    if (is_now == 1 && was == 0) {
      recovered.insert(key);
      // A folder that answers again is swept again: a copy whose removal it refused is there still.
      swept_.erase(key);
    }
    last_reachable_[key] = is_now;
  }
  return recovered;
}

void PublishQueue::sweep_cut_copies() {
  for (const auto& folder : parts::configured_isi_printer_folders(app_)) {
    if (swept_.count(folder) || !net::folder_ready(app_, folder)) continue;
    try {
      const size_t removed = net::sweep_publish_temp_files(app_.files(), platform::local_path(folder));
      // Reached only when the sweep returned normally, so after an exception the catch below
      // decides whether the folder is tried again.
      swept_.insert(folder);
      log::info("PublishQueue: looked in " + folder + " for copies cut by earlier starts: " + std::to_string(removed) +
                " temporary file(s) removed");
    } catch (const std::exception& e) {
      log::warning("PublishQueue: could not look for cut copies in " + folder + ": " + e.what());
      // A share is looked at again once the probe sees it answer; a local folder by its next copy.
      if (net::path_is_remote(folder)) app_.service<net::FolderProbe>()->note_failure(folder, e);
      else swept_.insert(folder);
    }
  }
}

// The rows are returned by value and the connection closes here, so none is held open during the
// copies that follow.
std::vector<Json> PublishQueue::select_candidates() {
  core::Connection conn = app_.db.open();
  return conn.query(candidate_sql());
}

void PublishQueue::scan_once(const std::set<std::string>& recovered) {
  // One time serves the whole scan: every pause is checked against it and every new one counted
  // from it, however long the copies take.
  const double now = util::now_epoch();
  int published = 0, failed = 0, waiting = 0;
  for (const auto& row : select_candidates()) {
    // An exception from a row ends the scan. The rows after it stay as they are and are selected
    // again by the next one.
    switch (process_row(row, now, recovered)) {
      case PublishRowOutcome::Published: ++published; break;
      case PublishRowOutcome::Failed: ++failed; break;
      case PublishRowOutcome::Waiting: ++waiting; break;
    }
  }
  // A scan in which every row waits logs nothing, which keeps a long outage from filling the log.
  if (published || failed)
    log::info("PublishQueue: published " + std::to_string(published) + ", failed " + std::to_string(failed) +
              ", waiting " + std::to_string(waiting));
}

// The checks run from cheap to costly: the pause from the row alone, then the claim, the source
// and the folder, and only then the reading of contents. Waiting leaves the artifact untouched, so
// it uses up no attempt.
PublishRowOutcome PublishQueue::process_row(const Json& row, double now, const std::set<std::string>& recovered) {
  const std::string job_id = get_text(row, "job_id");
  // A missing or zero page number is taken as page 1.
  const int64_t page = std::max<int64_t>(1, static_cast<int64_t>(number_or_zero(get_or(row, "page_num", 1))));
  const Json meta = meta_dict(get_or(row, "meta_json", ""));
  // 0 means no pause is set. With now at 1000, a next try at 1060 waits as long as 60 is within
  // PUBLISH_BACKOFF_MAX_S, and is due once now reaches 1060.
  const double next = number_or_zero(get_or(meta, "next_attempt_at", 0));
  // A pause waits for a folder to come back; once the probe has seen it back, the copy is tried.
  const bool folder_back = recovered.count(net::FolderProbe::key(get_text(meta, "folder"))) > 0;
  // The try is a time of the PC's clock (it outlives a start); one further off than any back-off
  // was set while the clock ran ahead, and is due now that it is put right.
  if (next != 0 && now < next && next - now <= PUBLISH_BACKOFF_MAX_S && !folder_back) return PublishRowOutcome::Waiting;
  // The watcher or a route may be placing this page right now; its result is seen next scan.
  auto claim = app_.service<PageClaims>()->try_claim(job_id, page);
  // The claim is a local of this function, so it stays held through the copy and the artifact
  // writes on every path below.
  if (!claim) return PublishRowOutcome::Waiting;

  const std::string source_text = source_isi_path(app_, job_id, page);
  if (source_text.empty()) return PublishRowOutcome::Waiting;
  const std::string source = platform::local_path(source_text).string();
  // Giving up is final, because the candidate query leaves out "source_missing". It therefore
  // takes a sure absence, not just a look that failed.
  if (surely_no_file(app_.files(), source)) {
    db::ArtifactUpdate u;
    u.status = "source_missing";
    // Errors are stored as a code, a bar and a sentence; the other failures below use the same
    // form.
    u.error = "source_missing|The RIP output for this page no longer exists";
    write_artifact(app_, job_id, page, u);
    log::warning("PublishQueue: source ISI for job " + job_id + " page " + std::to_string(page) + " is gone, giving up");
    return PublishRowOutcome::Failed;
  }
  const std::string category = get_text(row, "job_category");
  // Looked up from the job's category at each try, not taken from the stored meta, so a changed
  // folder setting applies to copies already queued.
  const std::string folder_text = parts::isi_printer_folder_for_job(app_, Json{{"category", category}});
  if (folder_text.empty()) {
    const std::string error = "no_folder|" + parts::no_part_folder_message(app_, category);
    // Written only when the status or text differs, so a part without a folder does not cause a
    // write on every scan. No pause is set, and the copy goes on as soon as a scan finds a folder.
    if (get_text(row, "status") != "failed" || get_text(row, "error") != error) {
      db::ArtifactUpdate u;
      u.status = "failed";
      u.error = error;
      write_artifact(app_, job_id, page, u);
    }
    return PublishRowOutcome::Failed;
  }
  if (!net::folder_ready(app_, folder_text)) return PublishRowOutcome::Waiting;
  const std::string folder = platform::local_path(folder_text).string();
  std::string target = get_text(row, "expected_name");
  if (target.empty()) target = fs::path(source).filename().string();
  const std::string already = (fs::path(folder) / target).string();

  const auto record_copied = [&](const std::string& path) {
    db::ArtifactUpdate u;
    u.status = "copied";
    u.actual_path = path;
    u.error = "";
    write_artifact(app_, job_id, page, u);
  };
  // Covers a copy that was placed but not recorded, for instance when the program stopped in
  // between: the file is recorded and no second one is made.
  if (platform::exists(app_.files(), already) && rip::files_identical(app_.files(), already, source)) {
    record_copied(already);
    parse_found_isi(app_, job_id, page, already);
    stamp_if_job_complete(job_id, folder);
    return PublishRowOutcome::Published;
  }
  // The same content may be there under another name. This goes through the whole folder, so it
  // comes after the direct check of the expected name.
  if (auto twin = find_identical_in_folder(app_.files(), folder, source)) {
    record_copied(*twin);
    parse_found_isi(app_, job_id, page, *twin);
    log::info("PublishQueue: job " + job_id + " page " + std::to_string(page) + " was already in " + folder_text +
              " as " + fs::path(*twin).filename().string() + "; adopted it instead of publishing a second copy");
    stamp_if_job_complete(job_id, folder);
    return PublishRowOutcome::Published;
  }
  auto probe = app_.service<net::FolderProbe>();
  try {
    const std::string published = net::publish_new_file(app_.files(), source, folder, target).string();
    settle_published_isi(app_, job_id, page, source, published);
    probe->note_success(folder_text);
    record_copied(published);
    // A page matched just before a stop was never read; its published copy is read now.
    parse_found_isi(app_, job_id, page, published);
    log::info("PublishQueue: published job " + job_id + " page " + std::to_string(page) + " -> " + folder_text);
    stamp_if_job_complete(job_id, folder);
    return PublishRowOutcome::Published;
  } catch (const core::DbError&) {
    throw;
  } catch (const std::exception& e) {
    probe->note_failure(folder_text, e);
    const std::string code = net::net_error_code(e);
    const int64_t attempts = static_cast<int64_t>(number_or_zero(get_or(meta, "publish_attempts", 0))) + 1;
    // The index stops at 3: attempts 1, 2, 3 and 4 use entries 0, 1, 2 and 3, and attempt 5 uses
    // entry 3 again.
    const int delay = PUBLISH_BACKOFF_SCHEDULE[static_cast<size_t>(std::min<int64_t>(attempts - 1, 3))];
    db::ArtifactUpdate u;
    u.status = "failed";
    u.error = code + "|" + net::net_error_sentence(code, net::unc_host(folder_text));
    // These keys are read back at the top of this method: "folder" to match a recovery,
    // "next_attempt_at" for the pause and "publish_attempts" for the next count.
    u.meta = Json{{"source", source_text},
                  {"folder", folder_text},
                  {"publish_attempts", attempts},
                  {"next_attempt_at", now + delay}};
    write_artifact(app_, job_id, page, u);
    return PublishRowOutcome::Failed;
  }
}

// Called after each page that lands, and acts only when no hmi_copy row of the job is still open.
// The page must be recorded as copied before the call, or its own row would stop it.
void PublishQueue::stamp_if_job_complete(const std::string& job_id, const std::string& printer_folder) {
  std::string earliest;
  {
    core::Connection conn = app_.db.open();
    const auto rows = conn.query(
        "SELECT status, created_at FROM job_artifacts WHERE job_id = ? AND role = 'hmi_copy'", {job_id});
    if (rows.empty()) return;
    for (const auto& r : rows) {
      if (get_text(r, "status") != "copied") return;  // pages still to land
      const std::string created = get_text(r, "created_at");
      // The comparison is on text, so it depends on created_at having a form that sorts by time.
      // Empty values are passed over.
      if (!created.empty() && (earliest.empty() || created < earliest)) earliest = created;
    }
  }
  const auto job = db::db_get_job(app_, job_id);
  // Failing to stamp is only logged. The pages stay copied and are no longer candidates, so the
  // queue does not come back to it.
  if (!job || rip::stamp_job_isi_to_top(app_, *job).empty()) {
    log::warning("PublishQueue: could not stamp any ISI files for job " + job_id);
    return;
  }
  const auto start = util::parse_local(earliest);
  const std::string wait = start ? format_wait_duration(util::now_epoch() - *start) : "an unknown time";
  log::info("PublishQueue: job " + job_id + " published after " + wait + " and moved to the top of " + printer_folder);
}

Json pending_publish_summary(core::App& app) {
  std::shared_ptr<const PendingCopies::Tallies> tallies;
  try {
    tallies = app.service<PendingCopies>()->tallies();
  } catch (const core::DbError&) {
    // The zeros here mean "not known"; the `unavailable` flag lets a caller tell them from an
    // empty queue.
    return Json{{"waiting", 0}, {"failed", 0}, {"folders", Json::object()}, {"unavailable", true}};
  }
  int64_t waiting = 0, failed = 0;
  Json folders = Json::object();
  const auto snap = app.service<net::FolderProbe>()->snapshot();
  for (const auto& [category, tally] : *tallies) {
    waiting += tally.waiting;
    failed += tally.failed;
    const std::string folder = parts::isi_printer_folder_for_job(app, Json{{"category", category}});
    // A category without a folder still counts in the totals above, so these can exceed the sum
    // over the folders.
    if (folder.empty()) continue;
    // Several categories may share a folder and then add to one entry. It starts as reachable and
    // stays so if the probe has no state for it.
    if (!folders.contains(folder)) folders[folder] = Json{{"waiting", 0}, {"reachable", true}, {"code", ""}};
    Json& entry = folders[folder];
    // A folder's "waiting" includes its failed copies, unlike the total: 2 waiting and 1 failed
    // give 3 here.
    entry["waiting"] = entry["waiting"].get<int64_t>() + tally.waiting + tally.failed;
    if (auto it = snap.find(net::normalize_folder_path(folder)); it != snap.end()) {
      // `reachable` is an optional, so a state the probe has not settled yet compares unequal to
      // true and shows as not reachable.
      entry["reachable"] = it->second.reachable == true;
      entry["code"] = it->second.code;
    }
  }
  return Json{{"waiting", waiting}, {"failed", failed}, {"folders", folders}};
}

void start_publish_queue(core::App& app) {
  // Comes before the mode check, so the folder index and the summary answer even where no worker
  // is started.
  install_publish_hooks(app);
  if (app.autoprep_dev_mode.load() || app.prepress_standalone_mode.load()) return;
  app.service<PublishQueue>()->start();
}

void stop_publish_queue(core::App& app) {
  // The lookup can give null, in which case there is no queue to stop.
  if (auto q = app.find_service<PublishQueue>()) q->stop();
}

}  // namespace tollmark::rip
