// What must hold all day: after each step, at each settle (the line let run until every
// acknowledged send is through), after each restart and at the end. The checks look through the
// program's own libraries: its file system for the folders, its database layer for the job
// database, its JSON reader for the replies.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/connection.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "day.hpp"
#include "designer/data_folder.hpp"
#include "designer/place/proxy_files.hpp"
#include "designer/place/upload_reservations.hpp"
#include "hmi/print_log_routes.hpp"
#include "looks.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "net/publish.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_reads.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "setup/pulse_store.hpp"
#include "web/caller_limits.hpp"
#include "support/fuse_share.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The pages and reads of a GET that looks at no one thing.
const char* const PAGE_READS[] = {"/", "/jobs", "/queue", "/report", "/api/jobs?limit=50", "/api/jobs/stats", "/api/queue",
                                  "/api/designer/docs", "/api/settings", "/api/unassigned", "/api/folders/state",
                                  "/api/folders/diagnostics", "/api/parts-folders", "/api/jobs/printers", "/api/storage/summary",
                                  "/api/jobs/export.csv", "/api/print-log"};

// Every acknowledged send through the line: longer than the publish queue's longest pause
// between two tries at a folder that was full (300 s), counted from the settle's start or from the
// RIP's last rip since, whichever is later: a backlog the RIP still works through on a slow machine
// (a sanitizer's build) is no lost send. Never past SETTLE_CAP_S.
constexpr double SETTLE_TIMEOUT_S = 420;
// The newest jobs the settle holds the job list's rows to (a list of the program's largest page).
constexpr int JOB_LIST_CHECKED = 500;
// The jobs whose ripped views are asked while the shop's files cannot be read.
constexpr int RIPPED_VIEWS_ASKED = 4;
constexpr double SETTLE_CAP_S = 1200;
constexpr uint64_t BODY_BUDGET_BYTES = uint64_t{512} << 20;  // the program's budget of bodies held in memory
// A page or route that looks at printer folders answers within a network folder's deadline (5 s),
// with this much more for the rest of its work on a busy machine.
constexpr double FOLDER_PAGE_MARGIN_S = 3;
// A send to the part whose printer disk is full is ripped and its copy tried within this, on a
// busy machine (the RIP takes a page in a fraction of a second).
constexpr double FULL_COPY_TRIED_S = 20;
// What a stop or a kill left in a folder is swept once the program's folder watch has seen the
// folder answer: at once for a folder that answered at the start, and for a share that did not,
// at the watch's next look at it (an unanswering folder is looked at again after
// PROBE_UNHEALTHY_INTERVAL_S, each look within its deadline), with this much more for the sweep.
constexpr double SWEEP_MARGIN_S = 10;
constexpr double LEFTOVER_SWEEP_S = net::PROBE_UNHEALTHY_INTERVAL_S + net::PROBE_TIMEOUT_S + SWEEP_MARGIN_S;
// The GETs at rest find the print-log import stale this often (each such check takes about 30 s:
// twice the import's window and the run it wakes, and the spans compared around them).
constexpr double STALE_IMPORT_ROUND_EVERY_S = 600;
constexpr double STALE_IMPORT_MARGIN_S = 2;  // past the window, for the end of a run after its read
constexpr int STALE_IMPORT_TRIES = 3;
constexpr double WOKEN_IMPORT_S = 30;  // a woken run reads the log and stores, on a busy machine
// A ripped file no job of the day's owns (of a job it deleted before the rip, one a route call made,
// one the RIP left) lands on the watcher's schedule: settled, retried, then recorded as unassigned;
// this much after its arrival or the program's start after it (the retries begin anew), with a
// margin for a busy machine. The GETs at rest wait for it, at most
// RIPS_LAND_MAX_S (the RIP's backlog of the hot folders too).
// The watcher's retries run on its poll loop's ticks, which a backlog after a start (a few dozen
// files to sort again, the matched ones copied) stretches: 10 retries took 48 s in seed 29502.
// A file the watcher has recorded as unassigned has landed at once.
constexpr double UNMATCHED_LAND_MARGIN_S = 90;
const double UNMATCHED_LAND_S = rip::IsiWatcherTimings{}.stable_s +
                                rip::IsiWatcherTimings{}.max_retries * rip::IsiWatcherTimings{}.interval_s + UNMATCHED_LAND_MARGIN_S;
constexpr double RIPS_LAND_MAX_S = 180;
// Within this of the program disk taking writes again, the watcher has run again each pass the
// disk refused: its pauses between two (the longer of the two), a tick and a margin.
constexpr double REFUSED_PASSES_AGAIN_S =
    std::max(rip::IsiWatcherTimings{}.gone_records_s, rip::IsiWatcherTimings{}.moved_repair_s) + rip::IsiWatcherTimings{}.interval_s + 5;

platform::FileSystem& disk() {
  static const std::shared_ptr<platform::FileSystem> files = platform::local_file_system();
  return *files;
}

bool present(const fs::path& file) { return platform::exists(disk(), file); }

}  // namespace

namespace {

uint64_t status_bytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

}  // namespace

uint64_t resident_bytes(pid_t pid) { return status_bytes(pid, "VmRSS:"); }
uint64_t peak_resident_bytes(pid_t pid) { return status_bytes(pid, "VmHWM:"); }

bool restart_peak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5\n";
  out.flush();
  return static_cast<bool>(out);
}

namespace {

// A temporary file of the program, by its suffix alone: the checked writer's form, or a
// placement's copy into a folder other programs watch (a printer folder, a hot folder) before its
// rename, whatever names it before the suffix.
bool temporary(const fs::path& file) {
  const std::string name = file.filename().string();
  return platform::is_temporary_name(file) || name.ends_with(net::PUBLISH_TEMP_SUFFIX) || name.ends_with(net::PUBLISH_CHECK_SUFFIX);
}

}  // namespace

Json reply_json(const std::string& body) { return util::lenient_parse(body).value_or(Json()); }

core::Connection read_database(const fs::path& file) {
  core::OpenOptions how = core::OpenOptions::existing();
  how.read_only = true;
  how.busy_timeout_ms = 10000;
  return core::Connection(file, how);
}

std::string row_text(const Json& row) {
  util::DumpOptions exact;
  exact.ensure_ascii = false;
  return util::py_dumps(row, exact);
}

bool Day::check(bool held, const std::string& name, const std::string& expected) {
  record_.check(name, held);
  if (held) return true;
  if (!violation_)
    violation_ = step_overdue_ ? Violation{current_.index, op_name(current_.op), "every step ends within its deadline", overdue_}
                               : Violation{current_.index, op_name(current_.op), name, expected};
  return false;
}

bool Day::told_truly(const Reply& r) const {
  if (r.status == 0) return false;
  if (r.status != 500) return true;
  return (program_fault_ == "read-only" || program_fault_ == "unreadable" || program_fault_ == SHOP_UNREADABLE ||
          program_fault_ == FILES_UNREADABLE) &&
         reply_json(r.body).contains("error");
}

// While the program disk cannot read its files, a read that fails is told, never taken for "no
// file": what the day made answers as it is (from what the program holds) or with an error that
// has its code, never 404; a listing answers whole or as an error, never without what it holds.
bool Day::check_reads_told() {
  const auto told = [&](const Reply& r) { return r.status == 200 || (r.status >= 400 && r.status != 404 && told_truly(r)); };
  for (const auto& id : designs_) {
    const Reply r = call("GET", "/api/designer/docs/" + id);
    if (!check(told(r), "a read that fails is told, never taken for no file",
               "design " + id + " answers 200 or an error with its code while the program disk cannot read; got " +
                   std::to_string(r.status) + ": " + r.body.substr(0, 200)))
      return false;
  }
  for (const auto& id : uploads_) {
    const Reply r = call("GET", "/api/designer/uploads/" + id);
    if (!check(told(r), "a read that fails is told, never taken for no file",
               "upload " + id + " answers 200 or an error with its code while the program disk cannot read; got " +
                   std::to_string(r.status) + ": " + r.body.substr(0, 200)))
      return false;
  }
  const Reply list = call("GET", "/api/designer/docs");
  if (!check(told(list), "a read that fails is told, never taken for no file",
             "the designer documents' list answers 200 or an error with its code; got " + std::to_string(list.status) + ": " +
                 list.body.substr(0, 200)))
    return false;
  if (list.status == 200) {
    for (const auto& id : designs_)
      if (!check(list.body.find(id) != std::string::npos, "a listing that fails fails its check",
                 "the designer documents' list answered 200 holds " + id + " while the program disk cannot read: " +
                     list.body.substr(0, 200)))
        return false;
  }
  return true;
}

bool Day::check_ripped_views_told() {
  int asked = 0;
  for (const auto& j : sent_) {
    if (asked == RIPPED_VIEWS_ASKED || j.deleted || !j.ready || j.printed.empty() || j.output_cleared) continue;
    ++asked;
    const Reply r = call("GET", "/api/jobs/" + j.id + "/ripped/info");
    const Json body = reply_json(r.body);
    const bool shown = r.status == 200 && body.is_object() && body.value("available", false) == true;
    const bool told = r.status >= 500 && told_truly(r) && !util::get_text(body, "code").empty();
    if (!check(shown || told, "a folder that does not answer is told, never taken for none",
               "the ripped view of job " + j.id + ", whose ripped file is in the RIP's output, answers it or 5xx with a code while " +
                   faults_on() + "; got " + std::to_string(r.status) + ": " + r.body.substr(0, 200)))
      return false;
  }
  if (asked) record_.op("the ripped views asked while the shop's files cannot be read", asked);
  return true;
}

// No reply names a path of this PC that the caller did not give: the program's own files (its
// front-end files, the tools it runs) are nobody's to see, and a refusal names no folder of this PC
// but one its request named. (The job records a 2xx reply carries name the files the program keeps
// for the job.)
bool Day::check_reply(const std::string& path, const Reply& r, const std::string& body) {
  const std::string resources = line_.options().resource_dir.string() + "/";
  const std::string work = line_.options().work_dir.string(), tools = work + "/tools";
  std::string named;
  if (r.body.find(resources) != std::string::npos) named = resources;
  else if (r.body.find(tools) != std::string::npos) named = tools;
  else if (r.status >= 400)
    for (size_t at = r.body.find(work); at != std::string::npos && named.empty(); at = r.body.find(work, at + 1)) {
      // The whole path named there (up to the end of its JSON text): one the request gave is the caller's own.
      const size_t end = r.body.find_first_of("\"\\ ", at);
      std::string whole = r.body.substr(at, end == std::string::npos ? std::string::npos : end - at);
      while (!whole.empty() && std::string(".,:;)").find(whole.back()) != std::string::npos) whole.pop_back();
      if (body.find(whole) == std::string::npos && path.find(whole) == std::string::npos) named = work;
    }
  return check(named.empty(), "no reply names a path not given",
               "the reply to " + path + " (" + std::to_string(r.status) + ") names no path of this PC; it names " + named +
                   ": " + r.body.substr(0, 300));
}

bool Day::answered(const Reply& r, const std::string& what) {
  return check(told_truly(r), "no call answered 500 or not at all",
               what + " answered with a sentence (got " + std::to_string(r.status) + "): " + r.body.substr(0, 300));
}

// While the share hangs, every page and route that looks at printer folders answers within a
// network folder's deadline, with a sentence, never hanging with the share.
bool Day::check_folder_pages() {
  const std::string share = line_.printer_folder_told(Line::SHARE_PART).string();
  const std::string folder = Json{{"path", share}}.dump();
  const std::vector<std::tuple<std::string, std::string, std::string>> pages = {
      {"GET", "/", ""},
      {"GET", "/api/folders/state", ""},
      {"GET", "/api/folders/diagnostics", ""},
      {"GET", "/api/settings", ""},
      {"GET", "/api/parts-folders", ""},
      {"GET", "/api/jobs/printers", ""},
      {"GET", "/api/jobs?limit=50", ""},
      {"GET", "/api/unassigned", ""},
      {"GET", "/api/storage/summary", ""},
      {"GET", "/api/media/" + line_.part(Line::SHARE_PART) + "/seeds", ""},
      {"POST", "/api/check-folder", folder},
      {"POST", "/api/folders/check", folder},
  };
  const double limit = net::NETWORK_FOLDER_DEADLINE_S + FOLDER_PAGE_MARGIN_S;
  for (const auto& [method, path, body] : pages) {
    double took = 0;
    const Reply r = timed_call(method, path, body, limit, &took);
    slowest_folder_page_s_ = std::max(slowest_folder_page_s_, took);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", took);
    const bool held = r.status != 0 && took <= limit && told_truly(r);
    if (!held) line_.dump_server_stacks(line_.options().work_dir / "program-stacks.txt");
    if (!check(held, "pages that look at printer folders answer while the share hangs",
               method + " " + path + " answers with a sentence within " + std::to_string(static_cast<int>(limit)) +
                   " s while the share hangs; got " + (r.status ? std::to_string(r.status) : std::string("no answer")) +
                   " after " + secs + " s: " + r.body.substr(0, 200) + " (the program's threads then: program-stacks.txt)"))
      return false;
  }
  return true;
}

namespace {

// The first difference of two states, "" when none.
std::string state_change(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  for (const auto& [k, v] : before) {
    const auto it = after.find(k);
    if (it == after.end()) return k + " went";
    if (it->second != v) return k + " changed (" + v + " -> " + it->second + ")";
  }
  for (const auto& [k, v] : after)
    if (!before.count(k)) return k + " came";
  return "";
}


}  // namespace

// Who may call: a LAN device that asks what only this PC may (the folder pickers and probes, the
// wizard's folder and import routes) with a folder of this PC in every field such a route reads
// is refused 403, nothing of the line changes, and nothing was looked at: the folder it named saw
// no open, no read and no change. This PC's own look at the folder is seen, so the count is not
// blind.
bool Day::check_refused_looks(uint64_t device) {
  const fs::path bait = line_.options().work_dir / "elsewhere" / ("Mugs_" + std::to_string(current_.index));
  std::error_code ec;
  fs::create_directories(bait / "Art", ec);
  std::ofstream(bait / "Art" / "mug.pdf") << "%PDF-1.4\n";
  std::ofstream(bait / "tollmark_config.json") << "{}\n";
  Looks looks(bait);
  if (!looks.ok()) {
    record_.op("nothing looked at: no inotify here, not judged");
    return true;
  }
  const std::string p = bait.string();
  const Json body = {{"path", p},        {"folder", p}, {"root", p},         {"onyx_root", p}, {"dir", p},
                     {"source", p},      {"candidate", p}, {"import_path", p}, {"file", p + "/tollmark_config.json"},
                     {"hot_folder", p},  {"printer_folder", p}};
  const char* const routes[] = {"/api/check-folder",        "/api/browse-folders",           "/api/resolve-folder",
                                "/api/folders/check",       "/api/wizard/import-candidate-check", "/api/wizard/import",
                                "/api/wizard/check-onyx-folder", "/api/wizard/folder-info", "/api/wizard/reveal-oqs"};
  looks.count();
  bool held = true;
  auto changed = change_around([&] {
    for (const char* route : routes) {
      if (!held) return;
      const Reply r = lan_call(device, "POST", route, body.dump(), "application/json", RequestKind::NotTheCallers);
      // A route a LAN device may call judges the path by its text: it may answer, but looks at nothing.
      held = (std::string(route) == "/api/folders/check" ||
              check(r.status == 403, "a LAN device is refused what only this PC may",
                    std::string("a LAN device's POST ") + route + " naming a folder of this PC is refused 403; got " +
                        std::to_string(r.status) + ": " + r.body.substr(0, 200)));
      const int seen = looks.count();
      held = held && check(seen == 0, "a caller refused looks at nothing",
                           std::string("a LAN device's POST ") + route + " naming " + p + " opened or read nothing there; " +
                               std::to_string(seen) + " look(s) seen");
    }
  });
  if (!held) return false;
  // The program changes some things on its own (a designer upload's proxy drawn after it): a change
  // is held against the refused calls when a second round of them meets one too.
  if (changed && !changed->empty()) {
    record_.op("a caller refused changes nothing: a change met, the round asked again");
    changed = change_around([&] {
      for (const char* route : routes) lan_call(device, "POST", route, body.dump(), "application/json", RequestKind::NotTheCallers);
    });
  }
  if (!changed) record_.op("a caller refused changes nothing: not judged, the line was not at rest");
  else if (!check(changed->empty(), "a caller refused changes nothing",
                  "the program folder and the database are as they were around a LAN device's refused calls; " + *changed))
    return false;
  // This PC's look at the same folder is seen (the count sees looks at all).
  call("POST", "/api/browse-folders", Json{{"path", p}}.dump());
  record_.op(looks.count() > 0 ? "nothing looked at: this PC's look at the bait seen" : "nothing looked at: this PC's look at the bait not seen");
  return true;
}

void Day::follow_moved_prints(Sent& j) {
  std::erase_if(j.may_move, [&](const std::pair<std::string, std::string>& m) {
    const auto it = std::find(j.printed.begin(), j.printed.end(), m.first);
    if (it == j.printed.end()) return true;
    if (!present(line_.printer_folder(j.part) / m.second)) return false;
    *it = m.second;
    j.cleared.push_back(m.first);
    return true;
  });
}

// A copy into a printer folder that failed on its full disk takes its temporary file with it at
// once (it holds room on a disk that has none, and no later copy may come to sweep it): before the
// disk is freed, its folder holds no placement's temporary file (one being written now is given a
// few seconds to end).
//
// The look is made once the program has tried a copy into the full folder, where it has one to
// try: the steps of a fill take a few seconds, less than a send takes to be ripped, so a look at
// once would mostly find a folder no copy met. Each acknowledged send to the part that is not in
// its printer folder is waited for (while the RIP runs, for FULL_COPY_TRIED_S at most) until the
// program has read its ripped file (its ink on the job), which it does after the copy was tried,
// whether the copy failed or not.
bool Day::check_full_printer_folder() {
  if (!full_disk_ || full_disk_ != line_.printer_disk()) return true;
  const fs::path folder = line_.printer_folder(1);
  const auto tried_by = Clock::now() + std::chrono::duration<double>(FULL_COPY_TRIED_S);
  for (const auto& j : sent_) {
    if (j.deleted || j.part != 1 || j.printed.empty() || present(folder / j.printed.front())) continue;
    while (line_.rip_running() && line_.server_running() && Clock::now() < tried_by) {
      const Reply r = call("GET", "/api/jobs/" + j.id);
      if (r.status != 200 || reply_json(r.body).value("isi_parsed", 0) == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  std::string found;
  const auto until = Clock::now() + std::chrono::seconds(5);
  do {
    found.clear();
    for (const auto& name : printer_files(1))
      if (temporary(name)) found = name;
    if (!found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (!found.empty() && Clock::now() < until);
  return check(found.empty(), "a failed copy leaves no temporary file",
               "the full printer folder of " + line_.part(1) + " holds no placement's temporary file before its disk is freed; " +
                   found + " is there");
}

// The RIP's folder is the one this PC chose.
bool Day::check_folder_kept() {
  const Reply r = call("GET", "/api/settings");
  const Json s = reply_json(r.body);
  const Json cfg = s.contains("settings") ? s["settings"] : s;
  return check(r.status == 200 && util::get_text(cfg, "onyx_root") == line_.rip_root().string(), "a LAN device is refused what only this PC may",
               "the RIP's folder is still " + line_.rip_root().string() + "; the settings say " +
                   (cfg.contains("onyx_root") ? cfg["onyx_root"].dump() : "nothing"));
}

// Only the day ends the program (its kills); the program never ends by itself or for a caller.
bool Day::check_running() {
  if (!up_ || line_.server_running()) return true;
  const std::string log = text_of(line_.program() / "tollmark.log");
  return check(false, "the program runs until the day ends it",
               "the program runs" + (last_lan_step_ >= 0 ? " (the last LAN device's step was " + std::to_string(last_lan_step_) + ")" : std::string()) +
                   "; it ended, its log ending:\n" + log.substr(log.size() > 800 ? log.size() - 800 : 0));
}

namespace {

// The memory a flood or a hostile request took is back within MEMORY_BACK_S, to within
// MEMORY_BACK_BYTES of what the program held before it (an allocator keeps some; the sanitizers'
// own is allowed for as the day's allowance above 1 GiB).
constexpr double MEMORY_BACK_S = 10;
constexpr uint64_t MEMORY_BACK_BYTES = uint64_t{100} << 20;

}  // namespace

// While one hostile request is served, the program holds at most what its caller's bodies may (a
// LAN device's or an outside address's MEMORY_BODIES_PER_ADDRESS_BYTES, this PC's all the bodies'
// MEMORY_BODIES_BUDGET_BYTES: a parsed body is counted there too) beyond the request's own bytes
// twice (as received, as read) and what it held before. A peak past it is asked again (another call
// of the program's may have met it), and held against the request when it comes again.
bool Day::check_peak(uint64_t before, uint64_t peak, size_t request_bytes, bool this_pc, const std::string& what,
                     const std::function<Reply()>& again) {
  const uint64_t budget = this_pc ? web::MEMORY_BODIES_BUDGET_BYTES : web::MEMORY_BODIES_PER_ADDRESS_BYTES;
  const uint64_t allowance = budget + 2 * uint64_t{request_bytes} +
                             (o_.memory_allowance_mib > 1024 ? static_cast<uint64_t>((o_.memory_allowance_mib - 1024) * 1048576.0) : 0);
  if (peak > before + allowance && restart_peak(line_.server_pid())) {
    record_.op("a hostile request's peak of memory: past its bound, asked again");
    before = resident_bytes(line_.server_pid());
    again();
    peak = peak_resident_bytes(line_.server_pid());
  }
  return check(peak <= before + allowance, "a hostile request holds no more than a caller may",
               "the program held at most " + std::to_string((before + allowance) >> 20) + " MiB while serving " + what +
                   (this_pc ? " from this PC" : " from a LAN device or outside") +
                   " (it held " + std::to_string(before >> 20) + " MiB before); its peak was " + std::to_string(peak >> 20) + " MiB");
}

// Memory comes back: looked at until it is, or the time is up.
bool Day::check_memory_back(uint64_t before, const std::string& name, const std::string& what) {
  const uint64_t allowance =
      MEMORY_BACK_BYTES + (o_.memory_allowance_mib > 1024 ? static_cast<uint64_t>((o_.memory_allowance_mib - 1024) * 1048576.0) : 0);
  const auto until = Clock::now() + std::chrono::duration<double>(MEMORY_BACK_S);
  uint64_t now = resident_bytes(line_.server_pid());
  while (now > before + allowance && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = resident_bytes(line_.server_pid());
  }
  return check(now <= before + allowance, name,
               "the program holds at most " + std::to_string((before + allowance) >> 20) + " MiB within " +
                   std::to_string(static_cast<int>(MEMORY_BACK_S)) + " s of " + what + " (it held " +
                   std::to_string(before >> 20) + " MiB before); it holds " + std::to_string(now >> 20) + " MiB");
}

bool Day::check_memory() {
  const uint64_t rss = up_ ? resident_bytes(line_.server_pid()) : 0;
  most_rss_ = std::max(most_rss_, rss);
  const uint64_t limit = idle_rss_ + BODY_BUDGET_BYTES + static_cast<uint64_t>(o_.memory_allowance_mib * 1048576.0);
  return check(rss <= limit, "memory under idle + budgets",
               "the program holds at most " + std::to_string(limit >> 20) + " MiB (idle " + std::to_string(idle_rss_ >> 20) +
                   " MiB + bodies + allowance); it holds " + std::to_string(rss >> 20) + " MiB");
}

std::vector<fs::path> Day::temporary_files() const {
  std::vector<fs::path> out;
  std::vector<fs::path> roots = line_.watched_folders();
  roots.push_back(line_.program());
  for (const auto& root : roots)
    for (const auto& f : files_below(root))
      if (temporary(f)) out.push_back(f);
  return out;
}

std::set<std::string> Day::printer_files(int part) const {
  std::set<std::string> out;
  std::vector<platform::FolderEntry> entries;
  disk().list_folder(line_.printer_folder(part), entries);
  for (const auto& e : entries)
    if (e.name != ".filler" && platform::is_file(disk(), line_.printer_folder(part) / e.name)) out.insert(e.name);
  return out;
}

// How often the RIP stand-in took each PDF from a hot folder (its log names each file it ripped).
std::map<std::string, int> Day::ripped_counts() const {
  std::map<std::string, int> out;
  std::istringstream text(text_of(line_.rip_log()));
  const std::string head = "fake-rip: ";
  for (std::string line; std::getline(text, line);) {
    const size_t arrow = line.find(" -> ");
    if (line.rfind(head, 0) == 0 && arrow != std::string::npos) ++out[line.substr(head.size(), arrow - head.size())];
  }
  return out;
}

size_t Day::ripped_total() const {
  const std::string text = text_of(line_.rip_log());
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Lets the line run until every acknowledged send is through (ripped, in its printer folder, on the
// job list with its ink, its prints linked); with `whole`, what a fault holds back must be through
// too. Then the checks of what must always hold.
bool Day::settle(bool whole) {
  const bool line_whole = line_.rip_running() && !full_disk_ && program_fault_.empty() && !(line_.share() && line_.share()->failing());
  const auto began = Clock::now();
  const auto cap = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(SETTLE_CAP_S));
  const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(SETTLE_TIMEOUT_S));
  auto until = began + timeout;
  size_t rips = ripped_total();
  auto time_left = [&] {
    if (const size_t now_rips = ripped_total(); now_rips != rips) {
      rips = now_rips;
      until = std::min(cap, Clock::now() + timeout);
    }
    return Clock::now() < until;
  };
  std::string waiting, overcounted;
  auto through = [&](Sent& j, bool strict) {
    follow_moved_prints(j);
    for (const auto& name : j.printed) {
      if (demanded_in_share(j.part, name) && !present(line_.printer_folder(j.part) / name)) {
        waiting = j.id + ": " + name + " in the printer folder " + line_.part(j.part);
        return false;
      }
    }
    const Reply r = call("GET", "/api/jobs/" + j.id);
    const Json job = reply_json(r.body);
    if (r.status != 200 || job.value("isi_parsed", 0) != 1 || !(job.value("ink_total_ml", 0.0) > 0)) {
      waiting = j.id + ": on the job list with its ink (" + std::to_string(r.status) + " " + r.body.substr(0, 300) + ")";
      return false;
    }
    if (j.prints > 0) {
      const Json prints = job.value("prints", Json::object());
      const int linked = prints.is_object() ? prints.value("printed", 0) : 0;
      if (linked >= j.prints) j.renames_since_print.clear();  // all linked: none of them may go unlinked
      if (linked < j.prints - j.prints_past_their_names()) {
        if (strict) call("GET", "/api/print-log");
        waiting = j.id + ": " + std::to_string(j.prints) + " logged print(s) linked to the job; " + std::to_string(linked) +
                  " are (" + prints.dump() + ")";
        return false;
      }
      // A print the printer logged once is linked once: one counted twice is no print of the shop.
      if (linked > j.prints) overcounted = j.id + ": " + std::to_string(j.prints) + " logged print(s); the job counts " +
                                           std::to_string(linked) + " (" + prints.dump() + ")";
    }
    if (j.notes && util::get_text(job, "notes") != *j.notes) {
      waiting = j.id + ": the acknowledged notes \"" + *j.notes + "\"; the job has \"" + util::get_text(job, "notes") + "\"";
      return false;
    }
    return true;
  };
  if (line_whole || whole) {
    for (auto& j : sent_) {
      if (j.deleted) continue;
      if (j.ready && !j.changed) {
        // Seen through before, and nothing asked of it since: its files are still there.
        follow_moved_prints(j);
        for (const auto& name : j.printed)
          if (!check(!demanded_in_share(j.part, name) || present(line_.printer_folder(j.part) / name), "every 2xx send through the line",
                     j.id + ": " + name + " stays in the printer folder " + line_.part(j.part)))
            return false;
        continue;
      }
      while (!through(j, true) && time_left() && line_.server_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!check_running()) return false;
      if (!check(through(j, true), "every 2xx send through the line",
                 "by " + std::to_string(SETTLE_TIMEOUT_S) + " s after the settle's start or the RIP's last rip (" +
                     std::to_string(std::chrono::duration<double>(Clock::now() - began).count()) + " s in all): " + waiting))
        return false;
      if (!check(overcounted.empty(), "a print logged once is linked once", overcounted)) return false;
      j.ready = true;
      j.changed = false;
    }
    if (!check_job_list()) return false;
    const auto ripped = ripped_counts();
    for (const auto& j : sent_) {
      if (j.deleted) continue;
      for (const auto& placed : j.placed) {
        const auto it = ripped.find(placed);
        const int n = it == ripped.end() ? 0 : it->second;
        if (!check(n == 1, "every 2xx send reaches its hot folder once",
                   placed + " of job " + j.id + " ripped once; the RIP took it " + std::to_string(n) + " times"))
          return false;
      }
    }
    // The leftovers' sweeps first: with the line at rest the printer folders hold no temporary file.
    if (!check_leftovers() || !check_folders() || !check_gets_write_nothing()) return false;
  } else if (!check_leftovers()) {
    return false;
  }
  // While the program disk cannot read, what was acknowledged may answer as unreadable: it is
  // held to being told, and to being there once the disk reads again (the next settle or start).
  const bool saved = own_reads_fail() ? check_reads_told() : check_saved();
  if (!check_refused() || !saved || !check_integrity()) return false;
  record_.op("power cut: sends cut off left 'sending' after the start", static_cast<int64_t>(cut_sending_.size()) - cut_sending_told_);
  cut_sending_told_ = static_cast<int64_t>(cut_sending_.size());
  record_.op("power cut: sends cut off completed by the start", static_cast<int64_t>(cut_completed_.size()) - cut_completed_told_);
  cut_completed_told_ = static_cast<int64_t>(cut_completed_.size());
  return true;
}

// What a stopped or killed program left half-written goes with the sweeps of the starts after it:
// a folder that answered at the start is swept by that start, a share that did not once it answers
// again. A leftover is due where its folder answers now (the share's once the share answers; one
// in a share still stalled waits for a later settle), and is given until the program's folder
// watch has looked at its folder again and its sweep has run. The check knows a leftover by its
// temporary suffix alone, never by what the program writes before it.
bool Day::check_leftovers() {
  const bool share_answers = !(line_.share() && line_.share()->failing());
  const auto until = Clock::now() + std::chrono::duration<double>(LEFTOVER_SWEEP_S);
  std::vector<Leftover> later;
  for (const auto& l : leftovers_) {
    if (l.in_share && !share_answers) {
      later.push_back(l);
      continue;
    }
    while (present(l.path) && Clock::now() < until && line_.server_running() && !(l.in_share && line_.share()->failing()))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (l.in_share && line_.share()->failing()) {  // the share failed again meanwhile
      later.push_back(l);
      continue;
    }
    char within[32];
    std::snprintf(within, sizeof within, "%.0f", LEFTOVER_SWEEP_S);
    if (!check(!present(l.path), "no temporary file survives a start",
               l.path.string() + " is gone after the start" + (l.in_share ? " once the share answers" : std::string()) +
                   " (within " + within + " s of the settle)"))
      return false;
  }
  leftovers_ = std::move(later);
  return true;
}

// A send cut off by a power cut was never answered: the start settles its row by what it finds,
// completed when its pages were placed before the cut (they go through the line as a sent job's),
// failed when nothing of it went out. A row left "sending" with nothing recorded (the start could
// not read a folder to tell) is counted as a finding; its pages may go through the line unowned.
bool Day::cut_send_kept(const std::string& token) {
  if (cut_sending_.count(token) || cut_completed_.count(token)) return true;
  const Reply r = call("GET", "/api/jobs?limit=5&include_removed=1&search=" + token);
  for (const auto& job : reply_json(r.body).value("jobs", Json::array())) {
    const std::string status = util::get_text(job, "status");
    if (status == "sending" && util::get_text(job, "output_path").empty()) cut_sending_.insert(token);
    if (status == "ok") cut_completed_.insert(token);
  }
  return cut_sending_.count(token) > 0 || cut_completed_.count(token) > 0;
}

// The job list shows each job as the job is: its own file and the notes acknowledged for it, never
// another job's (one whose row or records took the rowid a deleted job's had, a list kept from
// before a change), and no job whose delete answered 2xx.
bool Day::check_job_list() {
  const Reply r = call("GET", "/api/jobs?limit=" + std::to_string(JOB_LIST_CHECKED));
  if (!check(r.status == 200, "the job list shows each job as it is",
             "the job list answers 200 at rest; got " + std::to_string(r.status) + ": " + r.body.substr(0, 200)))
    return false;
  std::map<std::string, const Sent*> by_id;
  for (const auto& j : sent_) by_id[j.id] = &j;
  for (const auto& row : reply_json(r.body).value("jobs", Json::array())) {
    const std::string id = util::get_text(row, "id");
    const auto it = by_id.find(id);
    if (it == by_id.end()) continue;  // a job of the route calls' own, or one the program adopted
    const Sent& j = *it->second;
    const std::string notes = util::get_text(row, "notes"), file = util::get_text(row, "filename");
    std::string wrong;
    if (j.removed) wrong = "listed, though its removal answered 2xx";
    else if (j.deleted && !j.files_deleted) wrong = "listed, though its delete answered 2xx";
    else if (j.notes && notes != *j.notes) wrong = "listed with the notes \"" + notes + "\"; the job's are \"" + *j.notes + "\"";
    else if (!j.token.empty() && file.find(j.token) == std::string::npos)
      wrong = "listed with the file \"" + file + "\"; the job's carries " + j.token;
    if (!check(wrong.empty(), "the job list shows each job as it is", id + ": " + wrong)) return false;
  }
  return true;
}

// The token of the send cut off whose file `name` is, when the start kept it as sent.
std::string Day::cut_send_of(const std::string& name) {
  for (const auto& r : refused_)
    if (r.cut && name.find(r.token) != std::string::npos && cut_send_kept(r.token)) return r.token;
  return "";
}

bool Day::check_folders() {
  std::set<std::string> known[Line::PARTS];
  for (int part = 0; part < Line::PARTS; ++part) known[part] = shop_files_[part];
  std::vector<std::pair<int, std::string>> relinked;  // a part, and the name its published files begin with
  for (auto& j : sent_) {
    follow_moved_prints(j);
    for (const auto& names : {j.printed, j.cleared})
      for (const auto& name : names) known[j.part].insert(name);
    for (const auto& [now, then] : j.may_move) known[j.part].insert(then);
    if (j.relinked)
      for (const auto& name : j.printed) relinked.emplace_back(j.part, fs::path(name).stem().string());
  }
  for (const auto& [part, stem] : relinked)
    for (const auto& name : printer_files(part))
      if (name.starts_with(stem)) known[part].insert(name);
  for (int part = 0; part < Line::PARTS; ++part)
    for (const auto& name : printer_files(part)) {
      if (const std::string cut = temporary(name) || known[part].count(name) ? "" : cut_send_of(name); !cut.empty()) {
        if (!cut_completed_.count(cut))
          record_.finding("a send cut off by a power cut", "its pages placed before the cut ripped into the printer folder, its job left 'sending'");
        continue;
      }
      if (!check(!temporary(name), line_.share() && part == Line::SHARE_PART ? "no temporary file left in the share" : "no temporary file left in a printer folder",
                 name + " in " + line_.part(part) + "'s printer folder is a placement's temporary file, left with the line at rest") ||
          !check(known[part].count(name) > 0, "printer folders hold only the ripped files of sends",
                 name + " in " + line_.part(part) + "'s printer folder is the ripped file of an acknowledged send"))
        return false;
    }
  return true;
}

// A refused send leaves nothing: no file bearing its name in a hot folder, the RIP's output or a
// printer folder, and no job.
bool Day::check_refused() {
  std::vector<std::string> names;
  for (const auto& folder : line_.watched_folders())
    platform::walk_folder(disk(), folder, [&](const platform::WalkEntry& e) {
      names.push_back(e.path.filename().string());
      return e.kind == platform::FileKind::folder;
    });
  // The program's own folder: a refused send's copies there (its file library's, its stage's) go
  // with it, but for the source a failed job's record names.
  const std::vector<fs::path> own = files_below(line_.program());
  const std::string rip_log = text_of(line_.rip_log());
  for (const auto& [step, token, asked, cut, disk_fault, starts] : refused_) {
    std::string found;
    for (const auto& n : names)
      if (n.find(token) != std::string::npos) found = n;
    if (cut && (!found.empty() || rip_log.find(token) != std::string::npos) && cut_send_kept(token)) {
      if (!cut_completed_.count(token)) record_.finding("a send cut off by a power cut", "its pages placed before the cut, its job left 'sending'");
    } else {
      if (!check(found.empty(), "a refused send leaves nothing",
                 "no file of the send refused at step " + std::to_string(step) + "; found " + found))
        return false;
      if (!check(rip_log.find(token) == std::string::npos, "a refused send leaves nothing",
                 "the RIP never saw the send refused at step " + std::to_string(step)))
        return false;
    }
    // The job history keeps a failed send as a record of the failure, with nothing placed.
    const Reply r = call("GET", "/api/jobs?limit=5&include_removed=1&search=" + token);
    const Json list = reply_json(r.body);
    bool only_failures = r.status == 200;
    std::set<std::string> named;
    for (const auto& job : list.value("jobs", Json::array())) {
      const std::string status = util::get_text(job, "status");
      for (const char* key : {"source_path", "original_path"}) named.insert(util::get_text(job, key));
      // A send cut off by a power cut that the start completed went out; one it could not settle
      // stays "sending" with nothing placed (counted as a finding, not held against the day).
      if (cut && status == "ok") {
        cut_completed_.insert(token);
        continue;
      }
      if (cut && status == "sending" && util::get_text(job, "output_path").empty()) {
        cut_sending_.insert(token);
        continue;
      }
      // Refused with the program disk's fault on after its row was written: the row may wait for a
      // disk that takes writes (the program tries again a while, then its next start fails it).
      if (disk_fault && starts == starts_ && status == "sending" && util::get_text(job, "output_path").empty()) {
        record_.op("a refused send's row left 'sending' while the disk would not take it");
        continue;
      }
      only_failures = only_failures && status == "failed" && util::get_text(job, "output_path").empty();
    }
    for (const auto& f : own) {
      if (f.filename().string().find(token) == std::string::npos || named.count(f.string())) continue;
      if (!check(false, "a refused send leaves nothing",
                 "no copy of the send refused at step " + std::to_string(step) + " in the program folder but its failed job's source; found " +
                     f.lexically_relative(line_.program()).string()))
        return false;
    }
    if (cut && cut_completed_.count(token) &&
        !check(!found.empty() || rip_log.find(token) != std::string::npos, "a send cut off is completed only when it went out",
               "the send cut off at step " + std::to_string(step) + ", completed by the start, is in a hot folder, the RIP's output or a printer folder, or the RIP took it"))
      return false;
    if (!check(only_failures, "a refused send leaves nothing",
               "no job of the send refused at step " + std::to_string(step) + " but a failed one; the list: " +
                   r.body.substr(0, 300)))
      return false;
  }
  return true;
}

// A settings save answered 2xx is on the disk when it is answered: the program's settings file
// holds the value (what a restart reads), not only the program's memory.
bool Day::check_save_written(int volume) {
  const Json file = reply_json(text_of(line_.program() / "tollmark_config.json"));
  const Json cfg = file.contains("settings") ? file["settings"] : file;
  return check(cfg.is_object() && cfg.value("alert_volume", -1) == volume, "a 2xx settings save is on the disk",
               "alert_volume " + std::to_string(volume) + " in the settings file after the save answered 2xx; it holds " +
                   (cfg.is_object() && cfg.contains("alert_volume") ? cfg["alert_volume"].dump() : "nothing"));
}

// What was acknowledged is there: the settings save, every queue item and designer document.
bool Day::check_saved() {
  if (lan() && !check_folder_kept()) return false;
  if (saved_volume_) {
    const Reply r = call("GET", "/api/settings");
    const Json s = reply_json(r.body);
    const Json cfg = s.contains("settings") ? s["settings"] : s;
    if (!check(r.status == 200 && cfg.value("alert_volume", -1) == *saved_volume_, "acknowledged saves survive",
               "alert_volume " + std::to_string(*saved_volume_) + " as last saved; the settings say " +
                   (cfg.contains("alert_volume") ? cfg["alert_volume"].dump() : "nothing")))
      return false;
  }
  for (const auto& j : sent_) {
    if (!j.deleted) continue;
    const Reply r = call("GET", "/api/jobs/" + j.id);
    if (j.removed || j.files_deleted) {
      // The job stays, marked as the removal (or the delete of its files) left it.
      const char* mark = j.removed ? "removed_at" : "files_deleted_at";
      if (!check(r.status == 200 && !util::get_text(reply_json(r.body), mark).empty(), "an acknowledged removal stays removed",
                 j.id + " answers 200 with its " + mark + " since its " + (j.removed ? "removal" : "files' delete") +
                     " answered 2xx; got " + std::to_string(r.status) + ": " + r.body.substr(0, 200)))
        return false;
      continue;
    }
    if (!check(r.status == 404, "an acknowledged delete stays deleted",
               j.id + " answers 404 since its delete answered 2xx; got " + std::to_string(r.status) + ": " + r.body.substr(0, 200)))
      return false;
  }
  for (const int64_t id : queue_items_) {
    const Reply r = call("GET", "/api/queue/" + std::to_string(id));
    if (!check(r.status == 200, "acknowledged queue items survive",
               "queue item " + std::to_string(id) + " answers 200; got " + std::to_string(r.status)))
      return false;
  }
  for (const auto& path : queue_versions_) {
    std::error_code ec;
    if (!check(fs::is_regular_file(path, ec), "an acknowledged queue version survives",
               "the version " + path + " a queue item's upload answered 2xx for is a file of the art folder"))
      return false;
  }
  for (const auto& id : designs_) {
    const Reply r = call("GET", "/api/designer/docs/" + id);
    if (!check(r.status == 200, "acknowledged designer documents survive",
               "design " + id + " answers 200; got " + std::to_string(r.status)))
      return false;
  }
  for (const auto& id : uploads_) {
    const Reply r = call("GET", "/api/designer/uploads/" + id);
    if (!check(r.status == 200 && util::get_text(reply_json(r.body), "state") == "done", "acknowledged designer uploads survive",
               "upload " + id + " answers 200, done; got " + std::to_string(r.status) + ": " + r.body.substr(0, 200)))
      return false;
  }
  return true;
}

// What the program holds at rest: every file of the program folder by its name, length and
// time (the logs aside: they tell what happened, reads too; the report's export aside: the program
// writes it after any job's ink is read, and an export of many jobs under the sanitizers may end
// many seconds after its event, in any later round of calls; what it shows is the tables, judged
// here; the daily pulse's outbox aside: the program builds a pulse on its own timer once its clock
// has passed a day, which a jump of the clock brings at any moment), and every row of every table
// of the job database (its files aside: a read's connection may fold the database's journal into it).
namespace {

// A designer upload's proxy picture (or its temporary file): drawn by the program's own job after
// the upload ends, or again once a disk that failed it reads, at any moment of the calls after.
bool upload_proxy(const std::string& rel) {
  const fs::path p(rel);
  const fs::path upload = p.parent_path();
  return upload.parent_path() == fs::path(designer::DESIGNER_DATA_DIR) / "uploads" &&
         p.filename().string().starts_with(designer::UPLOAD_PROXY_NAME);
}

// The folder of the designer upload `rel` lies in (relative to the program folder), empty when none.
fs::path upload_folder_of(const fs::path& rel) {
  const fs::path uploads = fs::path(designer::DESIGNER_DATA_DIR) / "uploads";
  for (fs::path p = rel; !p.empty() && p != p.parent_path(); p = p.parent_path())
    if (p.parent_path() == uploads) return p;
  return {};
}

// What the state keeps of an upload's record that it is still open.
constexpr const char* OPEN_UPLOAD_MARK = " open";

}  // namespace

bool in_an_expired_upload(const std::string& key, const std::map<std::string, std::string>& state) {
  const size_t space = key.find(' ');
  if (space == std::string::npos) return false;
  const fs::path folder = upload_folder_of(fs::path(key.substr(space + 1)));
  if (folder.empty()) return false;
  const auto record = state.find("file " + (folder / UPLOAD_RECORD_NAME).string());
  if (record == state.end() || !record->second.ends_with(OPEN_UPLOAD_MARK)) return false;
  // "size write-time-ns open": the record is written at the upload's start and with each new chunk.
  std::istringstream value(record->second);
  uint64_t size = 0;
  int64_t written_ns = 0;
  if (!(value >> size >> written_ns)) return false;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(written_ns)));
  // The program measures the idle time by this machine's clock (not its own, which the day jumps),
  // from the moment it wrote the record: a second's slack for the record's time being taken first.
  return std::chrono::system_clock::now() - written >= designer::UPLOAD_IDLE_EXPIRY - std::chrono::seconds(1);
}

std::map<std::string, std::string> Day::program_state(TableRows* table_rows) const {
  std::map<std::string, std::string> out;
  const fs::path program = line_.program();
  bool whole = true;
  for (const auto& f : files_below(program, &whole)) {
    const std::string rel = f.lexically_relative(program).string();
    const std::string name = f.filename().string();
    if (name.starts_with("tollmark.log") || name.starts_with("tollmark_jobs.db") || rel.starts_with("report-export/") ||
        rel == setup::PULSE_OUTBOX_FILE || rel == setup::PULSE_STATE_FILE || upload_proxy(rel))
      continue;
    platform::FileStatus st;
    if (disk().status(f, st)) continue;
    std::string& value = out["file " + rel] = std::to_string(st.size) + " " + std::to_string(platform::write_time_ns(st));
    if (name == UPLOAD_RECORD_NAME && upload_folder_of(rel) == fs::path(rel).parent_path()) {
      const Json record = Json::parse(text_of(f), nullptr, false);
      if (record.is_object() && record.value("state", Json()) == "open") value += OPEN_UPLOAD_MARK;
    }
  }
  // A walk of the program folder that never went through is no state the day knows.
  if (!whole) out[UNREAD] = "the program folder could not be walked";
  try {
    core::Connection db = read_database(program / "tollmark_jobs.db");
    for (const auto& t : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      const std::string table = util::get_text(t, "name");
      // SQLite's counters of the tables that number their rows: a row each, judged with its table.
      if (table == "sqlite_sequence") {
        for (const auto& row : db.query("SELECT name, seq FROM sqlite_sequence"))
          out["table " + util::get_text(row, "name") + " (its row counter)"] = row_text(row);
        continue;
      }
      std::string rows;
      const std::string key = "table " + table;
      std::set<std::string>* kept = table_rows && !line_work(key) ? &(*table_rows)[key] : nullptr;
      for (const auto& row : db.query("SELECT * FROM \"" + table + "\"")) {
        std::string text = row_text(row);
        rows += text + "\n";
        if (kept) kept->insert(std::move(text));
      }
      out[key] = std::to_string(std::hash<std::string>{}(rows)) + " (" + std::to_string(rows.size()) + " bytes)";
    }
  } catch (const std::exception& e) {
    out[UNREAD] = std::string("the database could not be read: ") + e.what();
  }
  return out;
}

std::string text_of(const fs::path& file) { return platform::read_file(disk(), file).value_or(""); }

// Every file below `root`, folders it may not list passed over. A walk ends at a folder that went
// while it was walked (the program sweeps its temporary folders at any moment, a start most of
// all): such a walk is made again, up to WALK_TRIES times; `whole`, when given, says whether one
// walk went through.
constexpr int WALK_TRIES = 10;

std::vector<fs::path> files_below(const fs::path& root, bool* whole) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (int i = 0; i < WALK_TRIES; ++i) {
    out.clear();
    ec = platform::walk_folder(
        disk(), root,
        [&](const platform::WalkEntry& e) {
          if (e.kind == platform::FileKind::file) out.push_back(e.path);
          return e.kind == platform::FileKind::folder;
        },
        platform::WalkUnreadable::skip);
    if (!ec || !platform::names_nothing(ec)) break;
  }
  if (whole) *whole = !ec || (platform::names_nothing(ec) && !platform::exists(disk(), root));
  return out;
}


// What the line's own work changes is left out of the state judged around calls made while the line works.
bool line_work(const std::string& key) {
  for (const char* table : {"jobs", "job_artifacts", "job_page_ink", "job_recipes", "hmi_log", "hmi_prints", "hmi_copies_seen",
                            "hmi_copy_former_names", "unassigned_isi", "db_meta"})
    if (key == std::string("table ") + table || key == std::string("table ") + table + " (its row counter)") return true;
  for (const char* folder : {"ProcessedPDFs/", "_temp/", "_prepare_temp/", "_autoprep_temp/", "_unfinished_sends/"})
    if (key.starts_with(std::string("file ") + folder)) return true;
  return false;
}

namespace {

// The library objects (their folders, as the program names them) that a record of the job database
// still names: a job's files, a queue item's, an art drop's, a designer send's (the references the
// program's own collection counts, db::library_reference_counts). Nullopt when the database cannot
// be read (every object then counts as named).
std::optional<std::set<std::string>> named_library_objects(const fs::path& program) {
  const fs::path root = program / "ProcessedPDFs" / "Library";
  std::set<std::string> out;
  try {
    core::Connection db = read_database(program / "tollmark_jobs.db");
    const auto name = [&](const std::string& path) {
      if (auto dir = db::library_object_dir(root, path)) out.insert(*dir);
    };
    for (const auto& row : db.query("SELECT * FROM jobs")) {
      for (const auto& p : db::job_paths(row)) name(p);
    }
    for (const auto& [table, column] : {std::pair{"queue_items", "source_path"}, std::pair{"art_drops", "library_path"},
                                        std::pair{"designer_sends", "library_path"}}) {
      if (!db.table_exists(table)) continue;
      for (const auto& row : db.query(std::string("SELECT ") + column + " AS p FROM " + table)) name(util::get_text(row, "p"));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

// The program's own later sweep removes, on its timer, the library objects an earlier clean-up
// passed over because they had just been stored: a library file gone from `before` to `after`
// whose object no record names is the sweep's, left out of both. An object a record still names,
// or any other library change, is judged.
void leave_out_library_sweep(const fs::path& program, std::map<std::string, std::string>& before,
                             std::map<std::string, std::string>& after) {
  const std::string prefix = "file ProcessedPDFs/Library/";
  std::vector<std::string> gone;
  for (const auto& [k, v] : before)
    if (k.starts_with(prefix) && !after.count(k)) gone.push_back(k);
  if (gone.empty()) return;
  const auto named = named_library_objects(program);
  if (!named) return;
  const fs::path root = program / "ProcessedPDFs" / "Library";
  for (const auto& k : gone) {
    const auto dir = db::library_object_dir(root, (program / k.substr(5)).string());
    if (dir && !named->count(*dir)) before.erase(k);
  }
}

// The program's sweep removes, on its timer, every open designer upload idle for as long as it
// keeps one, with all its folder: what of such an upload is gone from `before` to `after` is the
// sweep's, left out of both. An upload not yet idle that long, or one finished, is judged.
void leave_out_upload_sweep(std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
  std::vector<std::string> gone;
  for (const auto& [k, v] : before)
    if (!after.count(k) && in_an_expired_upload(k, before)) gone.push_back(k);
  for (const auto& k : gone) before.erase(k);
}

}  // namespace

// The change to the program's state around `calls`: nullopt when the line was not at rest (its
// state changed over the same span again with no call), "" when none. While the line works (a send
// not yet seen through, or asked something of since; ripped files waiting for their printer
// folder, one on a share that failed, which the program copies in bursts as the folder answers
// again) a pause of that work can fall in the span compared, so what the work changes is left out
// and the rest judged.
bool Day::at_rest() {
  return !publishes_waiting() && std::none_of(sent_.begin(), sent_.end(), [](const Sent& j) { return !j.deleted && (!j.ready || j.changed); });
}

bool Day::line_busy() {
  return publishes_waiting() || std::any_of(sent_.begin(), sent_.end(), [](const Sent& j) { return !j.deleted && !j.ready; });
}

std::map<std::string, std::string> Day::shop_state() const {
  std::map<std::string, std::string> out;
  std::vector<fs::path> folders{line_.art_folder(), line_.options().work_dir / "route-parts", line_.options().work_dir / "route-art"};
  const bool share_answers = !(line_.share() && (line_.share()->stalled() || line_.share()->failing()));
  for (int i = 0; i < 2; ++i) {
    if (i != Line::SHARE_PART || share_answers) folders.push_back(line_.printer_folder(i));
    folders.push_back(line_.hot_folder(i));
  }
  for (const auto& folder : folders)
    for (const auto& f : files_below(folder)) {
      platform::FileStatus st;
      if (disk().status(f, st)) continue;
      out["shop file " + f.string()] = std::to_string(st.size) + " " + std::to_string(platform::write_time_ns(st));
    }
  // The program folder's folders: a write may make one and nothing in it yet (an artboard).
  std::error_code ec;
  for (fs::recursive_directory_iterator it(line_.program(), fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_directory(ec)) out["folder " + it->path().lexically_relative(line_.program()).string()] = "";
  return out;
}

std::optional<std::string> Day::change_around(const std::function<void()>& calls, bool of_a_write, StateChange* change) {
  // A write is judged with the shop's folders, and with the line's work wherever the line has none
  // going (what a send's way through changes, its rows and files, is the write's then).
  const bool working = of_a_write ? line_busy() : !at_rest();
  const auto state = [&](TableRows* rows = nullptr) {
    auto out = program_state(rows);
    if (working) std::erase_if(out, [](const auto& kv) { return line_work(kv.first); });
    if (of_a_write) out.merge(shop_state());
    return out;
  };
  TableRows rows_before, rows_after;
  if (change) change->json_before = json_files();
  auto before = state(change ? &rows_before : nullptr);
  const auto t0 = Clock::now();
  calls();
  const auto span = Clock::now() - t0;
  auto after = state(change ? &rows_after : nullptr);
  std::this_thread::sleep_for(span);  // a span to compare with, not a wait for an event
  if (!state_change(after, state()).empty() || (!working && publishes_waiting())) return std::nullopt;
  // A state the day could not read is no state it knows: the span is not judged.
  if (before.count(UNREAD) || after.count(UNREAD)) {
    record_.op("a state around calls: not judged, the day could not read the state");
    return std::nullopt;
  }
  leave_out_library_sweep(line_.program(), before, after);
  leave_out_upload_sweep(before, after);
  if (change) {
    for (const auto& [k, v] : after)
      if (auto it = before.find(k); it == before.end() || it->second != v) change->to[k] = v;
    for (const auto& [k, v] : before)
      if (!after.count(k)) change->to[k] = GONE;
    change->rows_before = std::move(rows_before);
    change->rows_after = std::move(rows_after);
  }
  return state_change(before, after);
}

bool Day::let_print_log_import_go_stale() {
  for (int tries = 0; tries < STALE_IMPORT_TRIES; ++tries) {
    const int reads = line_.event_log_reads();
    // A pause of the day's own for the program's window, not a wait for an event.
    std::this_thread::sleep_for(std::chrono::duration<double>(hmi::PRINT_LOG_FRESH_S + STALE_IMPORT_MARGIN_S));
    if (line_.event_log_reads() == reads) return true;  // no run meanwhile (the import's own interval)
  }
  record_.op("GETs write nothing: the print-log import never went stale");
  return false;
}

void Day::wait_for_woken_import(int reads_before) {
  const auto until = Clock::now() + std::chrono::duration<double>(WOKEN_IMPORT_S);
  while (line_.event_log_reads() == reads_before && Clock::now() < until && line_.server_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (line_.event_log_reads() == reads_before) {
    record_.op("GETs write nothing: the print-log import was not woken");
    return;
  }
  // The run stores after the read: its writes, if any, end within a moment of each other.
  auto last = program_state();
  for (auto quiet_since = Clock::now(); Clock::now() < until && Clock::now() - quiet_since < std::chrono::seconds(1);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto now = program_state();
    if (now != last) last = std::move(now), quiet_since = Clock::now();
  }
  record_.op("GETs write nothing: the print-log import woken and judged");
}

// A GET writes nothing: with the line at rest (its state the same over a while with no calls,
// before and after), the pages and the reads of what the day made leave the program folder and the
// database as they were. The program writes some things on its own schedule (a job's ink read as
// its ripped file lands, a designer upload's proxy): a change is held against the GETs when a
// second round meets one too; a line not at rest is not judged (counted in the record).
bool Day::rips_landed() const {
  std::error_code ec;
  if (line_.rip_running())
    for (int i = 0; i < Line::PARTS; ++i)
      for (fs::directory_iterator it(line_.hot_folder(i), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) return false;
  std::vector<std::string> followed;
  for (const auto& j : sent_) {
    if (j.deleted) continue;
    std::string token = "__tm" + j.id;
    std::erase(token, '-');
    followed.push_back(std::move(token));
  }
  const auto now = fs::file_time_type::clock::now();
  const auto window = std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(UNMATCHED_LAND_S));
  // A watcher held in a copy to the share while it failed meets what arrived meanwhile only once
  // the share answers again.
  fs::file_time_type share_back = fs::file_time_type::min();
  if (line_.share())
    share_back = now - std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::steady_clock::now() -
                                                                               line_.share()->answered_again_at());
  std::set<std::string> recorded;  // the ripped files the watcher gave up on and recorded, by name
  try {
    core::Connection db = read_database(line_.program() / "tollmark_jobs.db");
    auto st = db.prepare("SELECT path FROM unassigned_isi");
    while (st.step()) recorded.insert(fs::path(st.get_text(0)).filename().string());
  } catch (const std::exception&) {
    // Unread: each file waits for its window.
  }
  for (fs::directory_iterator it(line_.rip_output(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".isi") || recorded.count(name)) continue;
    if (std::any_of(followed.begin(), followed.end(), [&](const std::string& t) { return name.find(t) != std::string::npos; })) continue;
    // Its watcher's retries begin with the latest of its arrival, the program's last start and the
    // share's answering again.
    std::error_code time_ec;
    const auto at = std::max({fs::last_write_time(it->path(), time_ec), line_.server_started_at(), share_back});
    if (!time_ec && now - at < window) return false;
  }
  return !ec;  // an output that does not list is not known to be through
}

bool Day::check_gets_write_nothing() {
  // What the RIP still works on, or a ripped file the watcher still retries, writes on its own.
  const auto landing_until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(RIPS_LAND_MAX_S));
  while (!rips_landed() && Clock::now() < landing_until && line_.server_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!rips_landed()) {
    record_.op("GETs write nothing: not judged, ripped files still landing");
    return true;
  }
  // The watcher's passes that the program disk refused (the records of ripped files gone, the ink
  // of files moved) run again on its own timers once the disk takes writes: the GETs are judged
  // once they have had their turn.
  const auto passes_done = program_disk_back_at_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                       REFUSED_PASSES_AGAIN_S));
  while (program_fault_.empty() && Clock::now() < passes_done && line_.server_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> gets(std::begin(PAGE_READS), std::end(PAGE_READS));
  for (size_t i = 0; i < sent_.size() && i < 4; ++i) {
    gets.push_back("/api/jobs/" + sent_[i].id);
    gets.push_back("/api/jobs/" + sent_[i].id + "/ripped/info");
  }
  for (size_t i = 0; i < queue_items_.size() && i < 2; ++i) gets.push_back("/api/queue/" + std::to_string(queue_items_[i]));
  for (size_t i = 0; i < designs_.size() && i < 2; ++i) gets.push_back("/api/designer/docs/" + designs_[i]);
  for (size_t i = 0; i < uploads_.size() && i < 2; ++i) gets.push_back("/api/designer/uploads/" + uploads_[i]);
  // Now and then the GETs come when the print-log import is stale, so that the run GET
  // /api/print-log wakes is judged with them, in both rounds (the day's other GETs keep it fresh).
  const bool stale_import = Clock::now() >= next_stale_import_round_;
  if (stale_import) next_stale_import_round_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                                 std::chrono::duration<double>(STALE_IMPORT_ROUND_EVERY_S));
  std::string changed, asked;
  for (int round = 0; round < 2; ++round) {
    std::vector<Reply> replies;
    const bool wakes = stale_import && let_print_log_import_go_stale();
    const int reads = line_.event_log_reads();
    const auto change = change_around([&] {
      for (const auto& g : gets) replies.push_back(call("GET", g));
      if (wakes) wait_for_woken_import(reads);
    });
    if (!change) {
      record_.op("GETs write nothing: not judged, the line was not at rest");
      return true;
    }
    if (change->empty()) return check(true, "a GET writes nothing", "");
    changed = *change;
    asked.clear();
    for (size_t i = 0; i < gets.size(); ++i) asked += (i ? ", " : "") + gets[i] + " " + std::to_string(replies[i].status);
    record_.op("GETs write nothing: a change met, the round asked again");
  }
  return check(false, "a GET writes nothing",
               "the program folder and the database are as they were around " + std::to_string(gets.size()) +
                   " GETs with the line at rest, in two rounds; " + changed + " (asked: " + asked.substr(0, 600) + ")");
}

bool Day::check_integrity() {
  std::string result;
  try {
    core::Connection db = read_database(line_.program() / "tollmark_jobs.db");
    for (const auto& row : db.query("PRAGMA integrity_check")) result += util::get_text(row, "integrity_check");
  } catch (const std::exception& e) {
    result = e.what();
  }
  return check(result == "ok", "the job database passes integrity_check", "PRAGMA integrity_check says ok; it says " + result);
}

}  // namespace tollmark::shopday
