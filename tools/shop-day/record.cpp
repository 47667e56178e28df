/*
 * Counts what a test day sends and checks, keeps a journal of it by step and prints the totals.
 * The constructor loads the route table into a router, and each request is matched there to find
 * the row it is counted under. Lines noted during a step wait in memory until the next step or the
 * end of the record flushes them, and the flush also compares them with a followed record. A
 * second thread prints progress; mu_ guards only what it shares, so the counting and noting calls
 * belong on one thread.
 */
#include "record.hpp"

#include <algorithm>
#include <cstdio>

#include "core/route_table.hpp"

namespace tollmark::shopday {
namespace {

using Clock = std::chrono::steady_clock;

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : between) + p;
  return out;
}

}  // namespace

// These labels, and those of kind_name, go into the journal's lines, so a changed word makes a run
// depart from records kept earlier.
const char* caller_name(Caller c) {
  switch (c) {
    case Caller::ThisPc: return "this PC";
    case Caller::LanDevice: return "LAN device";
    case Caller::Outside: return "outside";
  }
  return "?";
}

const char* kind_name(RequestKind k) {
  switch (k) {
    case RequestKind::WellFormed: return "well-formed";
    case RequestKind::Malformed: return "malformed";
    case RequestKind::NotTheCallers: return "not the caller's";
  }
  return "?";
}

// The program's own router over the table's rows (handlers that answer nothing): a request meets
// the row the program would serve it from.
Record::Record() {
  // The handler's name is also the route's name in the router, which is how request() gets from a
  // match back to a row. If a handler recurs, emplace keeps its first row.
  for (const auto& e : core::route_table()) {
    row_of_handler_.emplace(e.handler, rows_.size());
    rows_.push_back(Row{joined(e.methods, ","), e.path, e.handler});
    router_.add(e.methods, e.path, e.handler, [](core::Request&) { return core::Response{}; });
  }
}

Record::~Record() { stop_progress(); }

void Record::request(const std::string& method, const std::string& target, Caller caller, RequestKind kind, int status) {
  ++statuses_[status ? std::to_string(status) : "none"];
  std::string faults;
  {
    std::lock_guard lk(mu_);
    faults = faults_on_.empty() ? "no fault" : faults_on_;
  }
  const std::string path = target.substr(0, target.find('?'));
  const core::RouteMatch m = router_.match(method, path);
  const auto row = m.route ? row_of_handler_.find(m.route->name) : row_of_handler_.end();
  // A matched request is noted by its handler, not its path, so ids that differ between runs make
  // no departure: a rename gives "request PUT rename_job this PC well-formed 200".
  if (method != "GET")
    note("request " + method + " " + (row == row_of_handler_.end() ? path : rows_[row->second].handler) + " " + caller_name(caller) +
         " " + kind_name(kind) + " " + (status ? std::to_string(status) : "none"));
  if (row == row_of_handler_.end()) {
    ++unmatched_[method + " " + path];
    return;
  }
  ++calls_[row->second][Cell{method, caller, kind, faults}];
}

// Opening truncates the file, so if the same path is also followed, follow_record must have read
// it first.
void Record::keep_record(const std::filesystem::path& file) { journal_.open(file, std::ios::trunc); }

// Each line is split at its first tab: 12, a tab and "fault full" is kept under step 12. Lines
// without a tab are skipped; the text before one must begin with a number, or std::stoll throws.
bool Record::follow_record(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    followed_[std::stoll(line.substr(0, tab))].push_back(line.substr(tab + 1));
  }
  following_ = true;
  return true;
}

void Record::note(const std::string& line) { this_step_.push_back(line); }

void Record::flush_step() {
  // Before the first step the lines stay gathered, and go out with that step.
  if (journal_step_ < 0) return;
  std::sort(this_step_.begin(), this_step_.end());
  for (const auto& l : this_step_) journal_ << journal_step_ << '\t' << l << '\n';
  journal_.flush();
  // Only the first departure is kept, and followed_through_ then stays at the last step that
  // agreed (-1 if none did). A step the record lacks compares as an empty list, so it agrees when
  // this run noted nothing either.
  if (following_ && departure_.empty()) {
    const auto it = followed_.find(journal_step_);
    const std::vector<std::string> kept = it == followed_.end() ? std::vector<std::string>{} : it->second;
    if (kept != this_step_) {
      std::string was, now;
      for (const auto& l : kept) was += (was.empty() ? "" : "; ") + l;
      for (const auto& l : this_step_) now += (now.empty() ? "" : "; ") + l;
      departure_ = "step " + std::to_string(journal_step_) + ": the record has [" + was + "], this run [" + now + "]";
    } else {
      followed_through_ = journal_step_;
    }
  }
  this_step_.clear();
}

void Record::set_faults_on(const std::string& faults) {
  std::lock_guard lk(mu_);
  faults_on_ = faults;
}

void Record::check(const std::string& name, bool held) {
  ++checks_[name];
  ++checks_met_;
  if (!held && failed_check_.empty()) {
    note("violation " + name);
    failed_check_ = name;
    ++violations_;
  }
}

void Record::step(int64_t index, const std::string& op) {
  flush_step();
  journal_step_ = index;
  std::lock_guard lk(mu_);
  step_ = index;
  step_op_ = op;
}

// To be called once: assigning over a running std::thread terminates the program, and ending_ is
// not set back, so a thread started after stop_progress would leave at once.
void Record::start_progress(Clock::duration every) {
  began_ = Clock::now();
  progress_ = std::thread([this, every] {
    std::unique_lock lk(mu_);
    // Deadlines are counted from the start, so printing time does not add up: with a minute they
    // fall at 60, 120 and 180 s.
    for (auto next = began_ + every; !ending_; next += every) {
      if (cv_.wait_until(lk, next, [this] { return ending_; })) return;
      const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - began_).count();
      std::printf("shop-day: %lld min: step %lld (%s), faults on: %s; checks held %lld; violations %d\n",
                  static_cast<long long>(minutes), static_cast<long long>(step_), step_op_.c_str(),
                  faults_on_.empty() ? "none" : faults_on_.c_str(),
                  static_cast<long long>(checks_met_.load() - violations_.load()), violations_.load());
      std::fflush(stdout);
    }
  });
}

void Record::stop_progress() {
  {
    // Set under the lock, so the thread cannot miss the wake-up between testing ending_ and
    // sleeping. The block ends before the join, since the thread must take mu_ again to return
    // from its wait.
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  if (progress_.joinable()) progress_.join();
}

void Record::print_tables() const {
  auto table = [](const char* title, const std::map<std::string, int64_t>& rows) {
    std::printf("  %s\n", title);
    for (const auto& [k, v] : rows) std::printf("    %-44s %8lld\n", k.c_str(), static_cast<long long>(v));
  };
  table("operations by kind", ops_);
  table("answers by status", statuses_);
  table("faults by kind", faults_);
  std::printf("  checks, with how often each was met%s\n",
              failed_check_.empty() ? " (each held every time)" : " (each held every time but the one marked FAILED, the last time)");
  for (const auto& [k, v] : checks_)
    std::printf("    %-64s %8lld%s\n", k.c_str(), static_cast<long long>(v), k == failed_check_ ? "  FAILED" : "");
}

// Per route of the table: its requests by method, caller, kind and the faults on, then the rows
// never called, then the requests that met no row.
void Record::print_coverage() const {
  std::printf("  requests by route of the route table (method, caller, kind, faults on: count)\n");
  for (const auto& [row, cells] : calls_) {
    const Row& r = rows_[row];
    std::printf("    %s %s (%s)\n", r.methods.c_str(), r.path.c_str(), r.handler.c_str());
    for (const auto& [cell, n] : cells) {
      const auto& [method, caller, kind, faults] = cell;
      std::printf("      %-6s %-10s %-16s %-44s %6lld\n", method.c_str(), caller_name(caller), kind_name(kind), faults.c_str(),
                  static_cast<long long>(n));
    }
  }
  std::vector<const Row*> never;
  // request() creates a row's entry at its first match, so no entry means no call.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!calls_.count(i)) never.push_back(&rows_[i]);
  std::printf("  routes of the route table never called: %zu of %zu\n", never.size(), rows_.size());
  for (const Row* r : never) std::printf("    %s %s (%s)\n", r->methods.c_str(), r->path.c_str(), r->handler.c_str());
  std::printf("  findings (answers to hostile requests and states after a power cut that break a rule, listed, not violations): %zu kinds\n", findings_.size());
  for (const auto& [k, v] : findings_) std::printf("    %-96s %6lld\n", k.c_str(), static_cast<long long>(v));
  if (!unmatched_.empty()) {
    std::printf("  requests that met no row of the route table (the front-end files, unknown paths)\n");
    for (const auto& [k, v] : unmatched_) std::printf("    %-64s %8lld\n", k.c_str(), static_cast<long long>(v));
  }
}

}  // namespace tollmark::shopday
