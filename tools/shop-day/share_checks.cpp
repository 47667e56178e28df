// What must hold while the printer folder's share fails, and once it answers again: a share that
// errors or refuses this PC is told so where the operator looks (the folders' state, the folder
// check), never taken for an empty or a missing folder; the share's part keeps its jobs with their
// ink; a share that showed another folder for a while is held only to what the real share kept,
// and the other folder's own files are not the program's to remove.
#include <algorithm>
#include <chrono>
#include <thread>

#include "day.hpp"
#include "index_wait.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "support/fuse_share.hpp"

namespace tollmark::shopday {
using Clock = std::chrono::steady_clock;
using Failure = test::FuseShare::Failure;

namespace {

// The folder probe looks at a folder that answered again within its healthy interval, each look
// within its deadline, between two of its cycles; with this much more on a busy machine.
constexpr double TOLD_MARGIN_S = 5;
constexpr double TOLD_WITHIN_S =
    net::PROBE_HEALTHY_INTERVAL_S + net::PROBE_TIMEOUT_S + net::PROBE_CYCLE_SLEEP_S + TOLD_MARGIN_S;

// An index of a folder that cannot be read ends within a network folder's deadline; this much more
// on a busy machine.
constexpr double INDEX_WITHIN_S = net::NETWORK_FOLDER_DEADLINE_S + TOLD_MARGIN_S;

}  // namespace

bool Day::demanded_in_share(int part, const std::string& name) const {
  if (part != Line::SHARE_PART || !line_.share()) return true;
  return !line_.share()->written_elsewhere().count(name);
}

// A share that errors or refuses this PC's sign-in: the folders' state says the share's folder is
// unreachable, with a code, once the probe has looked (while the share still fails); the folder
// check says why it cannot look (a code), never that the folder is there nor that it is not: a
// page offers to make a folder that is not there. Every failing share: the other
// folder's own files, once a different share was taken back, were all still there.
bool Day::check_share_told() {
  test::FuseShare* share = line_.share();
  if (!check(share->others_lost().empty(), "the program removes no file it does not own",
             "another folder shown in the share's place keeps its own files; gone: " +
                 (share->others_lost().empty() ? std::string() : *share->others_lost().begin())))
    return false;
  const Failure how = share->failure();
  if (how != Failure::error && how != Failure::refused) return true;
  const std::string path = line_.printer_folder_told(Line::SHARE_PART).string();
  const Reply checked = call("POST", "/api/check-folder", Json{{"path", path}}.dump());
  const Json c = reply_json(checked.body);
  if (share->failure() == how &&
      !check(told_truly(checked) && (checked.status != 200 || (!c.value("exists", false) && !util::get_text(c, "code").empty())),
             "a failing share is told, never taken for a missing folder",
             std::string("the folder check of the share while it ") + (how == Failure::error ? "errors" : "refuses this PC") +
                 " says why it cannot look (a code), never that it is there nor a bare \"not there\"; got " +
                 std::to_string(checked.status) + ": " + checked.body.substr(0, 200)))
    return false;
  // An index of the share's folder (what the printer folder holds, adopted as jobs) ends as a
  // failure with its code, never as a folder of no files.
  const std::string key = "media:" + line_.part(Line::SHARE_PART);
  const Reply asked = call("POST", "/api/folders/index", Json{{"key", key}}.dump());
  if (asked.status == 202) {
    const Json ended = index_ended([&] { return reply_json(call("GET", "/api/folders/index/status").body); }, INDEX_WITHIN_S, 100);
    const Json last = ended.is_object() ? ended.value("last", Json()) : Json();
    if (share->failure() == how &&
        !check(last.is_object() && !last.value("ok", true) && !util::get_text(last, "code").empty(),
               "a failing share is told, never taken for an empty folder",
               "an index of the share's folder while it " + std::string(how == Failure::error ? "errors" : "refuses this PC") +
                   " ends within " + std::to_string(static_cast<int>(INDEX_WITHIN_S)) + " s as a failure with its code; got " +
                   (last.is_null() ? std::string("no end") : last.dump().substr(0, 300))))
      return false;
  }
  std::string last;
  for (const auto until = Clock::now() + std::chrono::duration<double>(TOLD_WITHIN_S);
       Clock::now() < until && share->failure() == how;) {
    const Reply r = call("GET", "/api/folders/state");
    last = std::to_string(r.status) + ": " + r.body.substr(0, 300);
    for (const auto& f : reply_json(r.body).value("folders", Json::array())) {
      if (!f.is_object() || f.value("path", std::string()) != path) continue;
      last = f.dump();
      const Json reachable = f.value("reachable", Json());
      if (reachable.is_boolean() && !reachable.get<bool>() && !f.value("code", std::string()).empty()) {
        record_.check("a failing share is told in the folders' state", true);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (share->failure() != how) {  // it answered again before the probe looked
    record_.fault("share-stall: answered again before the folders' state was seen");
    return true;
  }
  return check(false, "a failing share is told in the folders' state",
               "within " + std::to_string(static_cast<int>(TOLD_WITHIN_S)) + " s of the share's failure, GET /api/folders/state "
               "says its folder is unreachable, with a code; its record: " + last);
}

bool Day::publishes_waiting() {
  const Json state = reply_json(call("GET", "/api/folders/state").body);
  const Json publish = state.value("publish", Json::object());
  return !publish.is_object() || publish.value("waiting", 0) + publish.value("failed", 0) > 0;
}

void Day::note_share_jobs() {
  share_jobs_held_.clear();
  if (!program_fault_.empty() || !up_) return;
  for (const auto& j : sent_) {
    if (j.part != Line::SHARE_PART || j.deleted) continue;
    const Json job = reply_json(call("GET", "/api/jobs/" + j.id).body);
    if (job.value("isi_parsed", 0) == 1 && job.value("ink_total_ml", 0.0) > 0) share_jobs_held_.insert(j.id);
  }
}

// While the share fails, every job of its part that the program held through as it began to fail
// stays on the list with its ink: nothing the program holds goes because the share failed or came
// back empty.
bool Day::check_share_jobs_kept() {
  if (!program_fault_.empty() || !up_) return true;  // reads of the program's own disk may fail then
  for (const auto& j : sent_) {
    if (j.deleted || !share_jobs_held_.count(j.id)) continue;
    const Reply r = call("GET", "/api/jobs/" + j.id);
    const Json job = reply_json(r.body);
    if (!check(r.status == 200 && job.value("isi_parsed", 0) == 1 && job.value("ink_total_ml", 0.0) > 0 &&
                   util::get_text(job, "removed_at").empty(),
               "a failing share loses no job",
               "job " + j.id + " of the share's part stays on the list with its ink while the share fails (" +
                   test::FuseShare::name(line_.share()->failure()) + "); got " + std::to_string(r.status) + ": " +
                   r.body.substr(0, 300)))
      return false;
  }
  return true;
}

}  // namespace tollmark::shopday
