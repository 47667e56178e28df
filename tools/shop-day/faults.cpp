// What goes wrong on a shop day: the program killed and started again, this PC's power cut, the RIP stopped, a small
// disk full, the program's own disk full or read-only, LAN devices holding connections, and the
// printer share's failures (a stall, errors, a refused sign-in, its files gone or another
// folder's in their place) with a graceful stop while a call hangs on it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "core/exit_path.hpp"
#include "day.hpp"
#include "support/fuse_share.hpp"
#include "support/held_connections.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double START_TIMEOUT_S = 60;  // a start, until the ping answers
constexpr int HELD_CONNECTIONS = 6;
constexpr double HELD_FOR_S = 6;
constexpr uint64_t HOT_DISK_ROOM_LEFT_BYTES = uint64_t{1} << 20;
constexpr uint64_t PRINTER_ROOM_LEFT_BYTES = uint64_t{3} << 20;  // the corpus's largest ripped page is 3.1 MB
// The share of a printer folder stops answering for a few seconds up to about a minute.
constexpr int SHARE_STALL_S_MIN = 3, SHARE_STALL_S_MAX = 60;
// A graceful stop ends within the program's stop deadline (1.5 s), with this much more for the
// process's end on a busy machine.
constexpr double STOP_MARGIN_S = 1;
// How long a stall's graceful stop waits for a call of the program to hang on the share.
constexpr double HUNG_CALL_WAIT_S = 15;
// How long the program may take to tell its test-only power cut (it reads its control file every
// twentieth of a second).
constexpr double POWER_CUT_TOLD_S = 10;
// How long the program may take to put a ripped file written anew on the Unassigned card (its
// watcher's wait for a stable file and its tries, with room for a busy machine).
constexpr double RIPPED_AGAIN_TOLD_S = 60;
// The most changes a program disk that fills up still takes (a request's few files, as a rule).
constexpr uint64_t FILLS_UP_ROOM_MAX = 8;

}  // namespace

// The program disk's fault on or off; the program reads its control file again within
// TEST_DISK_FAULTS_READ_EVERY_S, so the day waits a little more than that before its next step.
void Day::set_program_fault(const std::string& fault, int room) {
  // "shop-unreadable": the program's own folder reads, the shop's files it reads do not.
  if (fault == SHOP_UNREADABLE) line_.set_program_disk("", Line::FailingReads::shop);
  else if (fault == FILES_UNREADABLE) line_.set_program_disk("", Line::FailingReads::program_files);
  // The mark, the day's count of faults, makes each such fault a room of its own.
  else if (fault == FILLS_UP) line_.set_program_disk(fault + " " + std::to_string(room) + " " + std::to_string(++fills_up_count_));
  else line_.set_program_disk(fault);
  if (fault.empty() && !program_fault_.empty()) program_disk_back_at_ = std::chrono::steady_clock::now();
  program_fault_ = fault;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void Day::restart(const std::function<void()>& while_down) {
  take_state_before_restart();
  up_ = false;
  end_held();
  const bool killed = line_.kill_server();
  note_leftovers();
  if (while_down) while_down();
  // The program refuses to start on a program folder it cannot write: the shop makes room first.
  if (!program_fault_.empty()) set_program_fault("");
  for (auto& j : sent_) j.changed = true;  // all of it must be there after the start
  const bool started = line_.start_server(START_TIMEOUT_S);
  ++starts_;
  const std::string now = started ? "runs" : line_.server_end_text();
  check(started, "the program starts again after a kill",
        "the ping answers within " + std::to_string(static_cast<int>(START_TIMEOUT_S)) + " s of a start (the program " + now +
            (killed ? "" : "; the one killed before it still ran 10 s after its kill") +
            (killed && now != "still running" ? "" : "; kernel stacks in program-kernel-stacks.txt") + "); output:\n" +
            line_.server_output());
  if (started) {
    up_ = true;
    check_acknowledged_kept();
  } else {
    before_restart_.reset();
  }
}

// The send of a cut's step: the corpus file `src` with the step's token (its letter `tag` tells
// the kind of cut) to the part of the step that has room.
Day::CutSend Day::cut_send(const Step& s, const fs::path& src, char tag) {
  char token_text[32];
  std::snprintf(token_text, sizeof token_text, "sd%07lld%c-", static_cast<long long>(s.index), tag);
  CutSend out;
  out.token = token_text;
  out.part = part_with_room(s.preset);
  const std::string pdf = test::read_file(src).value_or("") + "\n%" + out.token + "\n";
  room_for_part_of(s, out.part, pdf.size());
  const std::string boundary = std::string("----ShopDayPowerCut") + tag + std::to_string(s.index);
  out.ask = Ask{"POST", "/api/process", form_of(boundary, out.token + src.filename().string(), pdf, line_.preset_id(out.part)),
                "multipart/form-data; boundary=" + boundary};
  return out;
}

// The power cut: a many-page send is on its way in when the program is killed, some milliseconds
// (from the seed) after it was sent off, and started again. What was answered 2xx before the cut
// goes through the line; what the program kept of a send it never answered is followed as it
// says after its start.
void Day::power_cut(const Step& s) {
  const CutSend send = cut_send(s, corpus_many_[s.pick % corpus_many_.size()], 'c');
  const std::string& token = send.token;
  const int part = send.part;
  const int after_ms = static_cast<int>((s.pick >> 48) % 2500);
  const std::string fault_at_send = program_fault_;  // the start after the cut ends it
  take_state_before_restart();
  const std::vector<Reply> got = at_once(
      {send.ask},
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));  // the moment of the cut, not a wait for an event
        restart();
      });
  record_.fault(got[0].status ? "power cut: the send answered before the cut" : "power cut: the send cut off");
  if (violation_) return;
  if (got[0].status == 0) {
    track_unanswered(s, token, part);
    return;
  }
  // Answered before the cut: judged under the program disk's fault it met.
  const std::string now = program_fault_;
  program_fault_ = fault_at_send;
  track_send(s, token, part, got[0]);
  program_fault_ = now;
}

// The power cut: a settings save, a job's notes and a send go off at once, and some milliseconds
// later (from the seed) the program's test-only power cut undoes what the program had not synced
// below its program folder and refuses every change after; the program is killed and started on what
// the cut left. Every change answered 2xx before the cut is there after the start. An answer that
// came once the day had asked for the cut is no answer (a machine whose power is off answers
// nothing: the program still running after its test-only cut may answer what a real cut would
// never have told, such as a send whose row it could not complete); such a change, and one never
// answered or answered with an error, may be there or not (the machine went off during it): it is
// followed as the program has it after the start.
void Day::power_outage(const Step& s) {
  std::vector<Ask> asks;
  const int volume = static_cast<int>((s.pick >> 8) % 101);
  asks.push_back(Ask{"PUT", "/api/settings", Json{{"alert_volume", volume}}.dump()});
  const Sent* noted = pick_job(s.pick >> 16, false, false);
  const std::string noted_id = noted ? noted->id : "";
  const std::string notes = "Cut note " + std::to_string(s.index);
  if (noted) asks.push_back(Ask{"PUT", "/api/jobs/" + noted_id + "/notes", Json{{"notes", notes}}.dump()});
  const bool many = (s.pick >> 36) % 2 == 0;
  const auto& list = many ? corpus_many_ : corpus_one_;
  const CutSend send = cut_send(s, list[(s.pick >> 24) % list.size()], 'p');
  const std::string& token = send.token;
  const int part = send.part;
  asks.push_back(send.ask);
  // Half the cuts come at once, while the save and the notes are written; half later, among the send's pages.
  const int after_ms = static_cast<int>((s.pick >> 48) % ((s.pick >> 47) % 2 ? 3000 : 40));
  const std::string fault_at_send = program_fault_;  // the start after the cut ends it
  bool told = false;
  Clock::time_point cut_at = Clock::time_point::max();
  take_state_before_restart({"file tollmark_config"});  // the save sent at the cut may be there or not
  const std::vector<Reply> got = at_once(asks, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));  // the moment of the cut, not a wait for an event
    cut_at = Clock::now();
    told = line_.cut_power(std::to_string(s.index), POWER_CUT_TOLD_S);
    restart();
  });
  record_.fault(told ? "power cut: the program told the cut" : "power cut: the program never told the cut");
  if (!check(told, "the power cut is taken",
             "the program tells its test-only power cut within " + std::to_string(static_cast<int>(POWER_CUT_TOLD_S)) + " s"))
    return;
  if (violation_) return;
  const auto ok = [&](const Reply& r) {
    const bool answered = r.status >= 200 && r.status < 300;
    if (answered && r.at >= cut_at) record_.op("power cut: a 2xx answer after the cut, taken as none");
    return answered && r.at < cut_at;
  };
  // The save: answered, it is what a start reads; else what the start reads is the old value or this one.
  const Reply& saved = got[0];
  if (ok(saved)) {
    saved_volume_ = volume;
    record_.op("power cut: a settings save answered before the cut");
  } else {
    const Json now = reply_json(call("GET", "/api/settings").body);
    const Json cfg = now.contains("settings") ? now["settings"] : now;
    const bool kept = cfg.is_object() && cfg.value("alert_volume", -1) == volume;
    if (kept) saved_volume_ = volume;
    record_.op(kept ? "power cut: a settings save cut off, there after the start" : "power cut: a settings save cut off, not there");
  }
  if (noted) {
    const bool answered = ok(got[1]);
    const Json job = reply_json(call("GET", "/api/jobs/" + noted_id).body);
    const bool kept = job.is_object() && util::get_text(job, "notes") == notes;
    for (auto& j : sent_) {
      if (j.id != noted_id) continue;
      if (answered || kept) j.notes = notes;
      j.changed = true;
    }
    record_.op(answered ? "power cut: a job's notes answered before the cut"
                     : kept ? "power cut: a job's notes cut off, there after the start" : "power cut: a job's notes cut off, not there");
  }
  const Reply& sent = got.back();
  if (!ok(sent)) {
    track_unanswered(s, token, part);
    return;
  }
  record_.op("power cut: a send answered before the cut");
  const std::string now = program_fault_;
  program_fault_ = fault_at_send;
  track_send(s, token, part, sent);
  program_fault_ = now;
}

// A graceful stop while the share hangs (with a call of the program waiting on it, where one came
// within HUNG_CALL_WAIT_S): the program ends within its stop deadline, then starts again while
// the share still hangs.
bool Day::check_graceful_stop() {
  const pid_t pid = line_.server_pid();
  int hung = 0;
  for (const auto until = Clock::now() + std::chrono::duration<double>(HUNG_CALL_WAIT_S);
       Clock::now() < until && line_.share()->stalled();) {
    if ((hung = test::FuseShare::threads_waiting_on_fuse(pid)) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  record_.fault(hung > 0 ? "share-stall: stop with a call hung on the share" : "share-stall: stop, no call hung on the share");
  up_ = false;
  end_held();
  note_leftovers();
  const double limit = core::STOP_DEADLINE_S + STOP_MARGIN_S;
  const double took = line_.stop_server(limit);
  slowest_stop_s_ = std::max(slowest_stop_s_, took < 0 ? limit : took);
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f", took);
  const bool stopped = check(took >= 0, "nothing stops the stop",
                             "a graceful stop ends within " + std::to_string(limit).substr(0, 3) + " s while the share hangs (" +
                                 std::to_string(hung) + " call(s) of the program waiting on it); it still ran, and was killed");
  if (stopped) record_.check("a graceful stop ends within the stop deadline", true);
  (void)secs;
  if (!program_fault_.empty()) set_program_fault("");
  for (auto& j : sent_) j.changed = true;
  const bool started = line_.start_server(START_TIMEOUT_S);
  ++starts_;
  check(started, "the program starts again after a stop while the share hangs",
        "the ping answers within " + std::to_string(static_cast<int>(START_TIMEOUT_S)) + " s of a start; output:\n" +
            line_.server_output());
  if (started) up_ = true;
  return stopped && started;
}

// Which way the share fails, from bits of the step's pick that no other draw of the step reads
// (a send to the share's part reads its lowest bits, the stall's length bits 24 on, the graceful
// stop bits 32 on): a hang one time in two, each other way one time in eight.
namespace {
test::FuseShare::Failure share_failure_of(uint64_t pick) {
  using F = test::FuseShare::Failure;
  switch ((pick >> 56) % 8) {
    case 4: return F::error;
    case 5: return F::refused;
    case 6: return F::empty;
    case 7: return F::different;
    default: return F::hang;
  }
}
}  // namespace

// The printer folder's share fails for SHARE_STALL_S_MIN to SHARE_STALL_S_MAX seconds (from the
// seed) and then answers again by itself while the day goes on: most often it stops answering
// (every call hangs); else every call fails, or is refused as a refused sign-in, or the share
// answers empty, or with another folder's files. A send to its part just before meets the failing
// share when its ripped file is published; while it fails, the pages and routes that look at
// printer folders answer within their deadline, a share that errors is told as such, a send to
// the part is still taken or refused with a sentence, and the part's jobs stay on the list with
// their ink (both sends reach the share once it answers, checked at the next settle of the whole
// line); one time in three the program is also stopped gracefully while the share fails (a hung
// call waiting on it, where one came) and started again.
void Day::share_stall(const Step& s) {
  test::FuseShare* share = line_.share();
  Step to_share = s;
  to_share.preset = Line::SHARE_PART;
  if (!share->failing()) {
    send(to_share, false, "a");
    note_share_jobs();
    const int seconds = SHARE_STALL_S_MIN + static_cast<int>((s.pick >> 24) % (SHARE_STALL_S_MAX - SHARE_STALL_S_MIN + 1));
    const auto how = share_failure_of(s.pick);
    if (how == test::FuseShare::Failure::hang) {
      // A stop that met a call being served leaves that call where no signal ends it (not what a
      // dead SMB share does): such a stall asks no graceful stop of the program.
      stall_between_calls_ = share->stop_answering(seconds);
      if (!stall_between_calls_) record_.fault("share-stall: began while the share served a call");
      record_.fault("share-stall: seconds stalled", seconds);
    } else {
      stall_between_calls_ = true;
      const bool failed = share->fail(how, seconds);
      record_.fault(std::string("share-stall: the share ") + test::FuseShare::name(how) + (failed ? "" : ", which could not be made"));
      if (!failed) std::printf("shop-day: step %lld: the share could not fail as '%s': %s\n", static_cast<long long>(s.index),
                               test::FuseShare::name(how), share->reason().c_str());
      record_.fault("share-stall: seconds failing", seconds);
    }
  }
  if (!check_folder_pages() || !check_share_told()) return;
  send(to_share, false, "d");
  if (!check_share_jobs_kept()) return;
  if ((s.pick >> 32) % 3 == 0 && stall_between_calls_) {
    if (!check_graceful_stop()) return;
    if (check_folder_pages()) check_share_jobs_kept();
  }
}

// The program's clock jumps, as a PC's clock does when it meets its time server after a long time
// off or is set by hand: ten minutes, an hour or a day further ahead of this machine's (a week ahead
// at most), or back: put right (this machine's time) or an hour back of where it is (a day behind
// at most). The printer's log is stamped by the same clock, as the printer's software runs on the
// same PC. The jump stays (a kill and its start keep it, as the PC's clock would) until the day's end
// puts the clock back. Then the line settles: every acknowledged send goes through, every print is
// linked once, and every check holds, whatever the program measured by its clock meanwhile (ages
// of files, of its waits, of its sessions; the order of copies and prints).
void Day::clock_jump(const Step& s) {
  constexpr double AHEAD_S[] = {600, 3600, 86400};
  constexpr double AHEAD_MAX_S = 7 * 86400.0;  // a week ahead at most
  constexpr double BACK_S = 3600;
  constexpr double BEHIND_MAX_S = 86400;  // a day behind at most
  const bool back = ((s.pick >> 20) & 3) == 0;
  const double shift = !back              ? std::min(program_clock_s_ + AHEAD_S[(s.pick & 0xff) % std::size(AHEAD_S)], AHEAD_MAX_S)
                       : (s.pick >> 22) & 1 ? 0.0
                                            : std::max(program_clock_s_ - BACK_S, -BEHIND_MAX_S);
  line_.set_program_clock(shift);
  record_.fault(shift > program_clock_s_   ? "clock-jump: ahead"
                : shift < program_clock_s_ ? "clock-jump: back"
                                           : "clock-jump: none (the clock is where the jump would take it)");
  program_clock_s_ = shift;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // read by the program within 50 ms
  settle(false);
}

void Day::leave_damaged_ripped_file() {
  std::vector<fs::path> waiting;
  for (int i = 0; i < Line::PARTS; ++i) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(line_.hot_folder(i), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_regular_file(ec) && name.ends_with(".pdf") && name.find("__tm") != std::string::npos)
        waiting.push_back(it->path());
    }
  }
  if (waiting.empty()) return;
  std::sort(waiting.begin(), waiting.end());
  // What a RIP stopped while writing leaves: the file's start, then nothing (an ISI header cut short).
  std::ofstream(line_.rip_output() / (waiting.front().stem().string() + ".isi"), std::ios::binary | std::ios::trunc)
      << std::string("ISI\0\x01\x00", 6) << std::string(40, '\0');
  record_.fault("rip-start: a ripped file left half written");
}

void Day::leave_unowned_ripped_file(const Step& s) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(line_.rip_output(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A whole one (not the start a stopped RIP left of one).
    if (!name.ends_with(".isi") || name.find("__tm") == std::string::npos || !it->is_regular_file(ec) ||
        it->file_size(ec) < 4096)
      continue;
    const std::string left = "by-hand-" + std::to_string(s.index) + ".isi";
    const fs::path staged = line_.options().work_dir / (left + ".part");
    std::error_code copied;
    fs::copy_file(it->path(), staged, fs::copy_options::overwrite_existing, copied);
    if (!copied) fs::rename(staged, line_.rip_output() / left, copied);
    if (copied) {
      fs::remove(staged, copied);
      return;
    }
    record_.fault("rip-start: a ripped file no job owns left in the output");
    return;
  }
}

// A GET writes nothing, so a program disk that takes no write keeps no read from answering: the
// Unassigned card answers meanwhile, and shows none of the files the shop took away.
void Day::tidy_rip_output(const std::string& fault) {
  std::set<std::string> unowned;
  for (const auto& i : reply_json(call("GET", "/api/unassigned").body).value("items", Json::array()))
    if (i.is_object() && util::get_text(i, "job_id").empty()) unowned.insert(util::get_text(i, "name"));
  set_program_fault(fault);
  std::vector<std::string> cleared;
  for (const auto& name : unowned) {
    std::error_code ec;
    if (!name.empty() && name.find('/') == std::string::npos && fs::remove(line_.rip_output() / name, ec))
      cleared.push_back(name), ++output_cleared_;
  }
  if (cleared.empty()) return;
  record_.op("program-disk-fault: the shop cleared " + std::to_string(cleared.size()) + " ripped file(s) no job owns out of the RIP's output");
  const Reply r = call("GET", "/api/unassigned");
  std::vector<std::string> shown;
  for (const auto& i : reply_json(r.body).value("items", Json::array()))
    if (i.is_object() && std::find(cleared.begin(), cleared.end(), util::get_text(i, "name")) != cleared.end())
      shown.push_back(util::get_text(i, "name"));
  check(r.status == 200 && shown.empty(), "a GET answers on a disk that takes no write",
        "GET /api/unassigned answers 200 on a program disk " + fault + ", without the " + std::to_string(cleared.size()) +
            " ripped file(s) the shop cleared (" + cleared.front() + (shown.empty() ? "" : "; shown: " + shown.front()) +
            "); got " + std::to_string(r.status) + " " + r.body.substr(0, 200));
}

// The RIP's operator rips a job that went through once again: its ripped file in the RIP's output
// folder is written anew with other bytes. The program puts it on the Unassigned card as a re-rip of
// its job and publishes nothing of it: the job keeps its ink and prints, its printer folder copies
// stay as they were.
void Day::rip_again(const Step& s) {
  std::vector<Sent*> through;
  for (auto& j : sent_)
    if (!j.deleted && j.ready && !j.changed && !j.printed.empty()) through.push_back(&j);
  if (through.empty()) return;
  Sent& j = *through[(s.pick >> 12) % through.size()];
  std::string token = "__tm" + j.id;
  std::erase(token, '-');
  fs::path ripped;
  std::error_code ec;
  for (auto it = fs::directory_iterator(line_.rip_output(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".isi") && name.find(token) != std::string::npos && (ripped.empty() || it->path() < ripped)) ripped = it->path();
  }
  if (ripped.empty()) return;
  const Reply before = call("GET", "/api/jobs/" + j.id);
  const Json job_before = reply_json(before.body);
  // A copy is judged by what it held before and holds after; one that does not read at either
  // moment (on a share that fails, hangs or shows another folder) is not judged.
  std::map<std::string, std::string> copies;
  for (const auto& name : j.printed)
    if (demanded_in_share(j.part, name))
      if (auto held = test::read_file(line_.printer_folder(j.part) / name)) copies[name] = std::move(*held);
  std::string bytes = test::read_file(ripped).value_or("");
  if (before.status != 200 || bytes.empty()) return;
  // The last byte lies in the raster: the header reads as before, the file's content is another.
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
  const fs::path staged = line_.options().work_dir / (ripped.filename().string() + ".again");
  std::ofstream(staged, std::ios::binary | std::ios::trunc) << bytes;
  fs::rename(staged, ripped, ec);
  if (ec) return;
  record_.fault("rip-start: a job ripped again");
  const std::string name = ripped.filename().string();
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(RIPPED_AGAIN_TOLD_S));
  Json item;
  while (item.is_null() && Clock::now() < until && line_.server_running()) {
    for (const auto& i : reply_json(call("GET", "/api/unassigned").body).value("items", Json::array()))
      if (i.is_object() && i.value("name", Json("")) == Json(name)) item = i;
    if (item.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!line_.server_running()) return;
  // A program disk that takes no write (or reads no file) keeps the card from being written: the
  // watcher tries again, and the card is not demanded while the fault lasts. What the job holds is.
  if (item.is_null() && !program_fault_.empty()) {
    record_.op("rip again: the Unassigned card not demanded, the program disk failing");
  } else if (!check(!item.is_null() && util::get_text(item, "job_id", j.id) == j.id, "a job ripped again is told, never counted twice",
             "the file " + name + " of job " + j.id + ", ripped again with other bytes, is on the Unassigned card with its job within " +
                 std::to_string(RIPPED_AGAIN_TOLD_S) + " s; got " + item.dump()))
    return;
  const Json job_after = reply_json(call("GET", "/api/jobs/" + j.id).body);
  for (const char* key : {"ink_total_ml", "prints"})
    if (!check(job_after.value(key, Json()) == job_before.value(key, Json()), "a job ripped again is told, never counted twice",
               j.id + ": its " + key + " stays " + job_before.value(key, Json()).dump() + " after a rip again; it is " +
                   job_after.value(key, Json()).dump()))
      return;
  for (const auto& [copy, was] : copies) {
    const auto now = test::read_file(line_.printer_folder(j.part) / copy);
    if (!now) {
      record_.op("rip again: a copy not judged, it did not read after");
      continue;
    }
    if (!check(*now == was, "a job ripped again is told, never counted twice",
               j.id + ": its copy " + copy + " in the printer folder stays as it was after a rip again"))
      return;
  }
}

void Day::held_connections(const Step& s) {
  end_held();
  held_stop_ = false;
  const int port = line_.port();
  for (int i = 0; i < HELD_CONNECTIONS; ++i) {
    const auto kind = test::HELD_KINDS[(s.pick >> (2 * i)) % std::size(test::HELD_KINDS)];
    ++held_live_;
    held_.emplace_back([this, port, kind, i] {
      struct Live {
        std::atomic<int>& n;
        ~Live() { --n; }
      } live{held_live_};
      test::RawConnection conn(device_socket(static_cast<uint64_t>(i)), port, called_address());
      if (!conn.ok() || !conn.send(test::held_opening(kind))) return;
      const auto until = Clock::now() + std::chrono::duration<double>(HELD_FOR_S);
      for (int round = 0; !held_stop_ && Clock::now() < until; ++round) {
        test::held_step(conn, kind, round);
        for (int tick = 0; tick < 25 && !held_stop_; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
}

// What a stop or a kill leaves half-written (the checked writer's temporaries, a placement's copy
// before its rename) is kept, added to what earlier ones left and no sweep has met yet: the sweeps
// after the starts must take it (checks.cpp, check_leftovers).
void Day::note_leftovers() {
  const fs::path share = line_.share() ? line_.printer_folder(Line::SHARE_PART) : fs::path();
  for (const auto& t : temporary_files()) {
    const bool known = std::any_of(leftovers_.begin(), leftovers_.end(), [&](const Leftover& l) { return l.path == t; });
    if (!known) leftovers_.push_back(Leftover{t, !share.empty() && t.parent_path() == share});
  }
}

void Day::end_held() {
  held_stop_ = true;
  for (auto& t : held_)
    if (t.joinable()) t.join();
  held_.clear();
}

// One step of what goes wrong.
void Day::fault(const Step& s) {
  switch (s.op) {
    case Op::Kill:
      if ((s.pick >> 44) % 2 == 0) power_cut(s);
      else restart();
      if (!violation_) check_saved();
      break;
    case Op::PowerCut:
      power_outage(s);
      if (!violation_) check_saved();
      break;
    case Op::LostTable:
      lost_table(s);
      if (!violation_) check_saved();
      break;
    case Op::RipStop: line_.stop_rip(); break;
    case Op::RipStart:
      if ((s.pick >> 8) % 2 == 0) leave_damaged_ripped_file();
      if ((s.pick >> 10) % 2 == 0) leave_unowned_ripped_file(s);
      line_.start_rip();
      if ((s.pick >> 9) % 3 == 0) rip_again(s);
      break;
    case Op::HeldConnections: held_connections(s); break;
    case Op::DiskFull:
      // A hot folder left some room takes the first pages of a send and refuses the rest.
      full_disk_ = s.pick % 2 ? line_.hot_disk() : line_.printer_disk();
      if (full_disk_ && full_disk_ == line_.printer_disk()) printer_room_before_fill_ = full_disk_->free_bytes();
      // The printer disk is left no room or less than a ripped page's, so that a copy into it
      // fails at its start or part way. The hot disk's room is drawn below a limit itself drawn
      // from 1 MiB down to 32 KiB, so that the room is often less than a many-page send's pages
      // and more than its first: its placement fails part way, with pages already in.
      if (full_disk_) {
        const uint64_t limit = s.pick % 2 ? HOT_DISK_ROOM_LEFT_BYTES >> ((s.pick >> 50) % 6) : PRINTER_ROOM_LEFT_BYTES;
        full_disk_->fill_leaving((s.pick >> 8) % limit * ((s.pick >> 30) % 2));
      }
      break;
    case Op::DiskFree:
      if (!check_full_printer_folder()) break;
      if (full_disk_) full_disk_->free_up();
      full_disk_ = nullptr;
      break;
    case Op::ProgramDiskFault: {
      // Every fourth draw (high bits, so the program disk's own faults keep their draws) some files
      // the program reads cannot be read instead: the shop's, or (one draw in two of those) the
      // designer's documents and uploads and the art library while its database reads. Nothing is
      // lost or deleted because a read failed, every answer meanwhile is told truly, and the line
      // goes on once they read again.
      // One full disk in four of those fills up instead, a few changes into a request: a write
      // refused half done must leave nothing of itself.
      const char* kinds[] = {"read-only", "full", "full", "unreadable", "read-only", "full", FILLS_UP, "unreadable"};
      const char* some_reads = (s.pick >> 42) % 2 ? FILES_UNREADABLE : SHOP_UNREADABLE;
      const std::string kind = !o_.program_faults.empty() ? o_.program_faults[s.pick % o_.program_faults.size()]
                               : (s.pick >> 40) % 4 == 0  ? some_reads
                                                          : kinds[s.pick % 8];
      // One write fault in two, the shop meanwhile clears the RIP's output of files no job owns.
      if ((kind == "read-only" || kind == "full") && (s.pick >> 44) % 2 == 0) tidy_rip_output(kind);
      else set_program_fault(kind, static_cast<int>((s.pick >> 46) % FILLS_UP_ROOM_MAX) + 1);
      record_.fault("program-disk-fault: " + program_fault_);
      if (own_reads_fail()) check_reads_told();
      if (program_fault_ == SHOP_UNREADABLE) check_ripped_views_told();
      break;
    }
    case Op::ProgramDiskBack: set_program_fault(""); break;
    case Op::ShareStall: share_stall(s); break;
    case Op::ClockJump: clock_jump(s); break;
    default: break;
  }
}

}  // namespace tollmark::shopday
