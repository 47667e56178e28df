/*
 * Runs the schedule against the line. run() starts the RIP and the program, then a prober thread,
 * and hands each scheduled step to step(), which turns it into an operation, a fault or a settle
 * and then checks what must hold. The faults on now are read off the day's fields and the line by
 * faults_named() alone; the record's labels and the tests of how calm the line is rest on its
 * texts. The prober works beside the steps and reports through atomics, while violation_ ends the
 * loop. After the last step every fault is lifted, and the line settles, restarts and settles
 * again before the summary can be printed.
 */
#include "day.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>

#include "hmi/copy_renames.hpp"
#include "net/folder_probe.hpp"
#include "support/fuse_share.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double START_TIMEOUT_S = 60;  // a start, until the ping answers
constexpr auto PROGRESS_EVERY = std::chrono::minutes(1);

// Sorts the corpus by file name alone, without opening a PDF or going into subfolders:
// "menu-4-pages.pdf" and "rotated.pdf" are listed for `many`, "menu.pdf" for the other call, and a
// name holding "password" for neither. The extension must be exactly ".pdf", in lower case.
std::vector<std::string> pdfs_in(const fs::path& dir, bool many) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened is an empty range, not an exception;
  // the constructor then throws with the folder's name.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".pdf" || name.find("password") != std::string::npos) continue;
    const bool is_many = name.find("4-pages") != std::string::npos || name.find("rotated") != std::string::npos;
    if (is_many == many) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());  // the schedule's picks land on the same files everywhere
  return out;
}

}  // namespace

// The line is kept by reference, so it must outlive the day, its destructor included.
Day::Day(Line& line, DayOptions o) : line_(line), o_(std::move(o)) {
  corpus_one_ = pdfs_in(o_.corpus, false);
  corpus_many_ = pdfs_in(o_.corpus, true);
  // Either list empty is enough to throw: a corpus of single-page PDFs only is turned down too.
  if (corpus_one_.empty() || corpus_many_.empty()) throw std::runtime_error("shop-day: no PDFs in " + o_.corpus.string());
  // The printer's own files in its folders: the part file, and the starter files the program copies
  // there when asked (or when a part's folder is chosen anew).
  const std::set<std::string> starters = line_.starter_files();
  for (int part = 0; part < Line::PARTS; ++part) {
    shop_files_[part] = starters;
    shop_files_[part].insert(line_.part_file(part));
  }
}

// After a run that reached its end the prober is already joined and joinable() is false. When an
// exception leaves run(), the join here is what keeps the process alive, since destroying a thread
// still joinable calls std::terminate; stop_ must be set before it.
Day::~Day() {
  end_held();
  stop_ = true;
  if (prober_.joinable()) prober_.join();
}

// A share that answers again is a fault still for the program until its probe has looked again
// (the probe's round and its timeout, with a margin): until then the program says the share's
// folder does not answer, as it must.
bool Day::share_seen_back() const {
  // With no share there is nothing to wait for, so it counts as seen back.
  if (!line_.share()) return true;
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - line_.share()->answered_again_at()).count();
  return since >= net::PROBE_UNHEALTHY_INTERVAL_S + net::PROBE_TIMEOUT_S + SHARE_SEEN_BACK_MARGIN_S;
}

// The faults on now, each as the record and the progress line name it (`exact`), or by its kind
// (a clock set off by any amount is one kind).
std::vector<std::string> Day::faults_named(bool exact) const {
  // `exact` changes the clock's entry only: at -3600.5 s it reads "program clock -3600 s off" (the
  // cast drops the fraction), else "program clock off". calm_but_clock() and
  // only_shop_unanswering() compare these texts literally, so a text changed here must be changed
  // there too.
  std::vector<std::string> on;
  if (!program_fault_.empty()) on.push_back("program disk " + program_fault_);
  // Disks are told apart by address: whichever filled disk is not the hot folder's is named as the
  // printer's.
  if (full_disk_) on.push_back(full_disk_ == line_.hot_disk() ? "hot folder disk full" : "printer disk full");
  if (!line_.rip_running()) on.push_back("RIP stopped");
  // A stall is asked about first, so the share gives one entry at most, even if it were failing as
  // well.
  if (line_.share() && line_.share()->stalled()) on.push_back("share stalled");
  else if (line_.share() && line_.share()->failing()) on.push_back(std::string("share ") + test::FuseShare::name(line_.share()->failure()));
  if (held_live_ > 0) on.push_back("connections held");
  if (program_clock_s_ != 0)
    on.push_back(exact ? "program clock " + std::to_string(static_cast<long long>(program_clock_s_)) + " s off" : "program clock off");
  return on;
}

bool Day::calm_but_clock() const {
  const auto on = faults_named(false);
  // all_of is true of an empty list, so no fault at all counts as calm.
  return std::all_of(on.begin(), on.end(), [](const std::string& f) { return f == "program clock off"; });
}

// What a route call made for its request and its request was to take back, when the request was
// refused (a fault on): taken back by this PC once no fault is on (the program's clock may be set
// off), so that the line is the day's again (a line preset given a second part would refuse every
// send that names none).
void Day::take_back_made() {
  if (made_to_take_back_.empty() || !calm_but_clock() || !up_) return;
  // The iterator moves by hand because erase() gives the next one. An entry answered 2xx leaves
  // the list; any other answer, a status of 0 too, is a violation and the entry stays, while the
  // ones after it are still tried.
  for (auto it = made_to_take_back_.begin(); it != made_to_take_back_.end();) {
    const Reply r = call(it->method, it->target, it->body);
    if (r.status < 200 || r.status >= 300) {
      check(false, "with no fault on, a well-formed request of every route is served",
            it->method + " " + it->target + " " + it->body + " (what a refused route call made, taken back) answers 2xx; got " +
                std::to_string(r.status) + ": " + r.body.substr(0, 300));
      ++it;
      continue;
    }
    record_.op("a route call's own making taken back after its request was refused");
    it = made_to_take_back_.erase(it);
  }
}

bool Day::only_shop_unanswering() const {
  // Built from the same pieces as the texts of faults_named(false), once for the process.
  static const std::set<std::string> unanswering = {"program disk " + std::string(SHOP_UNREADABLE), "share stalled",
                                                    std::string("share ") + test::FuseShare::name(test::FuseShare::Failure::error),
                                                    std::string("share ") + test::FuseShare::name(test::FuseShare::Failure::refused)};
  const auto on = faults_named(false);
  const bool any = std::any_of(on.begin(), on.end(), [](const std::string& f) { return unanswering.count(f) > 0; });
  // Both halves are needed: "share stalled" with the clock off is true, "share stalled" with "RIP
  // stopped" is false, and the clock off alone is false because `any` is.
  return any && std::all_of(on.begin(), on.end(), [](const std::string& f) { return unanswering.count(f) || f == "program clock off"; });
}

int Day::Sent::prints_past_their_names() const {
  // Strictly more: a print whose job was renamed exactly FORMER_COPY_NAMES_MAX times since can
  // still be linked by its name.
  return static_cast<int>(std::count_if(renames_since_print.begin(), renames_since_print.end(),
                                        [](int renames) { return renames > hmi::FORMER_COPY_NAMES_MAX; }));
}

std::string Day::faults_on() const {
  std::string out;
  for (const auto& f : faults_named(true)) out += (out.empty() ? "" : ", ") + f;
  return out;
}

std::vector<std::string> Day::fault_kinds_on() const {
  // Never returns an empty list, so that what is met with no fault on has a kind to be counted
  // under too.
  std::vector<std::string> kinds = faults_named(false);
  if (kinds.empty()) kinds.push_back("no fault");
  return kinds;
}

void Day::step(const Step& given) {
  // Only the copy's kind is rewritten; its index and the schedule's draws stay, so skipping a kind
  // does not shift the steps after it.
  Step s = given;
  // A power cut or a lost table is a kill too: a day that skips the kills skips it, unless it is aimed at it.
  if ((s.op == Op::PowerCut || s.op == Op::LostTable) && o_.skipped.count(op_name(Op::Kill)) && !o_.aims.count(s.op)) s.op = Op::Settle;
  // An aim lifts only the skip that comes with the kills. With kills skipped and a power cut aimed
  // at, the power cut passes the line above, yet still becomes a settle here if it is skipped by
  // its own name.
  if (o_.skipped.count(op_name(s.op))) s.op = Op::Settle;
  if (s.op == Op::ShareStall && !line_.share()) s.op = Op::Settle;  // no share could be mounted
  current_ = s;
  // A value other than 0 arms the deadline the prober watches; the 0 at the end of the step
  // disarms it. The checks after the step therefore run under the deadline too.
  step_began_ms_ = steady_ms();
  clear_printed_files();
  record_.step(s.index, op_name(s.op));
  record_.set_faults_on(faults_on());
  try {
    // Comes before the step's own work, so that the step meets the line without what a refused
    // route call had left on it.
    take_back_made();
    if (is_fault(s.op)) {
      record_.fault(op_name(s.op));
      fault(s);
    } else {
      record_.op(op_name(s.op));
      operation(s);
    }
  } catch (const Json::exception&) {
    // A step past its deadline reads the answers of a program it ended: the deadline is the violation.
    if (!step_overdue_) throw;
  }
  // Named again, since the step itself may have set a fault or ended one.
  record_.set_faults_on(faults_on());
  // overdue_ may be read only once the flag is seen set: the prober's side writes the text first.
  // ping_failure_ keeps the same order with ping_failed_.
  if (step_overdue_) check(false, "every step ends within its deadline", overdue_);
  check_running();
  if (ping_failed_) check(false, "this PC's ping answered within 1 s", ping_failure_);
  check_memory();
  step_began_ms_ = 0;
}

std::optional<Violation> Day::run() {
  line_.start_rip();
  if (!line_.start_server(START_TIMEOUT_S)) {
    check(false, "the program starts", "the ping answers after a start; output:\n" + line_.server_output());
    return violation_;
  }
  up_ = true;
  // The baseline for memory is taken before any step has given the program work.
  idle_rss_ = resident_bytes(line_.server_pid());
  // Started only after up_ is set and the first ping has answered, so the program's start is not
  // judged as a slow ping.
  prober_ = std::thread([this] { probe_loop(); });
  if (!o_.record.empty()) record_.keep_record(o_.record);
  if (!o_.against.empty() && !record_.follow_record(o_.against))
    std::printf("shop-day: no record at %s to follow\n", o_.against.c_str());
  record_.start_progress(PROGRESS_EVERY);
  Schedule schedule(o_.seed, o_.aims);
  const auto until = Clock::now() + std::chrono::duration<double>(o_.seconds);
  int64_t done = 0;
  while (!violation_ && !g_stop_day) {
    // With `steps` at 0 or more the clock is not looked at, and 0 goes straight to the day's end.
    // Otherwise time is compared between steps only, so the last step may run past `seconds`.
    if (o_.steps >= 0 ? done >= o_.steps : Clock::now() >= until) break;
    // The default of -1 never matches. The test above comes first, so with 10 steps a crash_step
    // of 10 is not reached; 9 is the last that is.
    if (done == o_.crash_step) {
      std::printf("shop-day: crashing before step %lld (%s), as asked\n", static_cast<long long>(done), o_.crash_how.c_str());
      // abort() need not flush stdio, and the line just printed could be lost.
      std::fflush(stdout);
      if (o_.crash_how == "abort") std::abort();
      if (o_.crash_how == "thread-exception") {
        // An exception leaving a thread's function calls std::terminate, so the join does not
        // return and the throw below is not reached.
        std::thread([step = done] { throw std::runtime_error("the crash asked for before step " + std::to_string(step)); }).join();
      }
      throw std::runtime_error("the crash asked for before step " + std::to_string(done));
    }
    step(schedule.next());
    ++done;
  }
  // The day's end: faults are over, everything acknowledged is through, and survives one more start.
  if (!violation_ && !g_stop_day) {
    // These phases do not pass through step(), so the current step and the deadline's start are
    // set by hand, with the index one past the last step run. Each phase starts the deadline anew.
    current_ = Step{done, Op::Settle, 0, 0};
    step_began_ms_ = steady_ms();
    end_held();
    line_.start_rip();
    if (line_.share()) line_.share()->answer();
    if (full_disk_) full_disk_->free_up();
    // Cleared once the disk is freed: faults_named() takes a pointer still set as a full disk.
    full_disk_ = nullptr;
    if (!program_fault_.empty()) set_program_fault("");
    if (program_clock_s_ != 0) {
      line_.set_program_clock(0);
      program_clock_s_ = 0;
    }
    // A settle that failed skips the restart, leaving the line as the violation found it.
    if (settle(true)) {
      current_ = Step{done, Op::Kill, 0, 0};
      step_began_ms_ = steady_ms();
      restart();
      current_ = Step{done, Op::Settle, 0, 0};
      step_began_ms_ = steady_ms();
      if (!violation_) settle(true);
    }
    if (step_overdue_) check(false, "every step ends within its deadline", overdue_);
    step_began_ms_ = 0;
  }
  if (ping_failed_) check(false, "this PC's ping answered within 1 s", ping_failure_);
  up_ = false;
  stop_ = true;
  // Joined before returning, so that the ping figures the summary prints no longer change.
  if (prober_.joinable()) prober_.join();
  record_.stop_progress();
  record_.end_record();
  record_.op("(steps)", done);
  return violation_;
}

void Day::print_summary() const {
  std::printf("shop-day summary (seed %llu)\n", static_cast<unsigned long long>(o_.seed));
  std::printf("  (a settle: the line let run, with no new work, until every send answered 2xx is through (ripped once, in its\n"
              "  printer folder, on the job list with its ink, its prints linked) where no fault holds it back, then the checks of\n"
              "  what must hold; the day ends with one, a kill, a start and another. \"sends refused\" counts every send of\n"
              "  any road (the send form, a Prepare upload or send, an AutoPrep send) that the program answered with an error,\n"
              "  each checked to leave nothing: the ones a step meant to be refused, and the ones a fault or the program refused)\n");
  record_.print_tables();
  int64_t jobs = 0, pages = 0, prints = 0;
  for (const auto& j : sent_) {
    ++jobs;
    // Files still in the printer folder and those the shop cleared are added, so a clearing does
    // not lower the count of what was published.
    pages += static_cast<int64_t>(j.printed.size() + j.cleared.size());
    prints += j.prints;
  }
  // Splits the refusals in two: of 8 with 3 asked for, the table shows 3 meant and 5 refused under
  // a fault or by the program.
  const auto asked = std::count_if(refused_.begin(), refused_.end(), [](const Refused& r) { return r.asked; });
  std::printf("  line\n    %-44s %8lld\n    %-44s %8lld\n    %-44s %8lld\n    %-44s %8zu\n    %-44s %8lld\n    %-44s %8lld\n",
              "sends acknowledged", static_cast<long long>(jobs), "ripped files published", static_cast<long long>(pages),
              "prints logged", static_cast<long long>(prints), "sends refused", refused_.size(),
              "  meant to be refused by their steps", static_cast<long long>(asked),
              "  refused under a fault or by the program", static_cast<long long>(refused_.size()) - asked);
  // The shift by 20 turns bytes into whole MiB, rounded down: 1610612736 bytes print as 1536.
  std::printf("    %-44s %8lld\n    %-44s %8lld\n    %-44s %8llu\n    %-44s %8llu\n", "ping probes",
              static_cast<long long>(probes_.load()), "slowest ping (ms)", static_cast<long long>(slowest_ping_ms_.load()),
              "idle memory (MiB)", static_cast<unsigned long long>(idle_rss_ >> 20), "most memory (MiB)",
              static_cast<unsigned long long>(most_rss_ >> 20));
  std::printf("    %-44s %8lld\n    %-44s %8lld\n", "printed files the shop cleared", static_cast<long long>(files_cleared_),
              "ripped files the shop cleared (RIP's output)", static_cast<long long>(output_cleared_));
  if (line_.printer_disk())
    std::printf("    %-44s %8lld\n", "sends moved off the small disk's part", static_cast<long long>(sends_moved_));
  std::printf("    %-44s %8.1f\n    %-44s %8.2f\n", "slowest folder page while the share hung (s)", slowest_folder_page_s_,
              "slowest graceful stop (s)", slowest_stop_s_);
  if (line_.share())
    std::printf("  network share: %s's printer folder on a FUSE mount (bindfs) of %s, told to the program as a network path\n",
                line_.part(Line::SHARE_PART).c_str(), line_.share()->backing().c_str());
  else
    std::printf("  network share: none (%s); the share-stall steps ran as settles\n", line_.no_share_reason().c_str());
  const auto& line = line_.options();
  // front() and back() need a list that is not empty, which is just what lan() tests.
  if (lan()) {
    std::printf("  LAN devices: %zu, from %s to %s, in the day's own network namespace, calling %s\n", line.lan_devices.size(),
                line.lan_devices.front().c_str(), line.lan_devices.back().c_str(), line.lan_address.c_str());
  } else {
    std::printf("  LAN devices: none (%s); the LAN's callers called from this PC's 127.0.0.1, and what only this PC may "
                "was not asked of them\n", line.no_lan_reason.c_str());
  }
  if (outside())
    std::printf("  outside caller: %s, in the day's namespace, in none of the program's networks, with the remote-access code "
                "(its session) or, to be refused, without it\n", line.outside_caller.c_str());
  record_.print_coverage();
  if (!o_.record.empty()) std::printf("  the day's record (its requests but GETs, its faults, by step): %s\n", o_.record.c_str());
  if (!o_.against.empty()) {
    // An empty departure means the run never left the record.
    if (record_.departure().empty())
      std::printf("  the run followed the record %s through step %lld\n", o_.against.c_str(),
                  static_cast<long long>(record_.followed_through()));
    else
      std::printf("  the run departed from the record %s at %s\n", o_.against.c_str(), record_.departure().c_str());
  }
}

}  // namespace tollmark::shopday
