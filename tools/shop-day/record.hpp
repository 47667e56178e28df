#pragma once
// The day's record: what it did and what it checked, for the line a minute while it runs and for
// the summary at its end. Every request is put under the row of the program's route table it
// meets (matched by the program's own router), with who called it, whether it was well-formed or
// one the program must refuse, and which faults were on; every check is counted each time it is
// met; the routes of the table the day never called are listed at the end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/route_table.hpp"
#include "core/router.hpp"

namespace tollmark::shopday {

// Who sent a request: this PC, a device of the shop's LAN, or a caller from outside it (with the
// remote-access code, unless the request was sent without it to be refused).
enum class Caller { ThisPc, LanDevice, Outside };
// What a request was meant to be: one a healthy line takes, one the program must refuse as
// malformed or unknown, or one the caller is not admitted to (who may call).
enum class RequestKind { WellFormed, Malformed, NotTheCallers };

const char* caller_name(Caller c);
const char* kind_name(RequestKind k);

class Record {
 public:
  Record();
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // A request of the day and its answer's status (0: none), under the faults on now.
  void request(const std::string& method, const std::string& target, Caller caller, RequestKind kind, int status);
  // The faults on now, as the summary and the progress line name them ("" when none).
  void set_faults_on(const std::string& faults);
  void op(const std::string& name, int64_t n = 1) { ops_[name] += n; }
  void fault(const std::string& name, int64_t n = 1) {
    faults_[name] += n;
    note("fault " + name);
  }
  // An answer of a route drawn with a hostile request, or a state a power cut left, that breaks a rule,
  // listed at the end (not a violation: the day goes on).
  void finding(const std::string& route, const std::string& what) { ++findings_[route + ": " + what]; }
  // A check met (and held); `held` false marks the one that failed.
  void check(const std::string& name, bool held);
  // The step running now, for the progress line.
  void step(int64_t index, const std::string& op);

  // The line a minute on standard output, until stop_progress (or the end).
  void start_progress(std::chrono::steady_clock::duration every);
  void stop_progress();

  // The day's record on the disk: per step, every request that is no GET (by its route's row and
  // its answer's status) and every fault, in a line each ("step<TAB>what"), sorted within the
  // step, so that a run of the same day can be held against it. GETs are left out: a settle asks
  // until the line is through, as often as that takes.
  void keep_record(const std::filesystem::path& file);
  // Holds the run against a record kept before: the first step whose lines differ is its departure.
  bool follow_record(const std::filesystem::path& file);
  // "" while the run follows the record (or none is followed), else where and how it departed.
  std::string departure() const { return departure_; }
  int64_t followed_through() const { return followed_through_; }
  void end_record() { flush_step(); }

  const std::map<std::string, int64_t>& ops() const { return ops_; }
  int64_t checks_met() const { return checks_met_; }
  void print_tables() const;
  void print_coverage() const;
  const std::vector<core::RouteEntry>& rows() const { return core::route_table(); }

 private:
  struct Row {
    std::string methods, path, handler;
  };
  using Cell = std::tuple<std::string, Caller, RequestKind, std::string>;  // method, caller, kind, faults
  std::vector<Row> rows_;
  core::Router router_;
  std::map<std::string, size_t> row_of_handler_;
  std::map<size_t, std::map<Cell, int64_t>> calls_;  // by row of the route table
  std::map<std::string, int64_t> unmatched_;          // requests that met no row, by target
  std::map<std::string, int64_t> ops_, statuses_, faults_, checks_, findings_;
  std::string failed_check_;
  void note(const std::string& line);
  void flush_step();
  std::ofstream journal_;
  std::map<int64_t, std::vector<std::string>> followed_;  // a kept record, by step
  bool following_ = false;
  std::vector<std::string> this_step_;
  int64_t journal_step_ = -1, followed_through_ = -1;
  std::string departure_;

  // Shared with the progress thread.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string faults_on_, step_op_;
  int64_t step_ = -1;
  std::atomic<int64_t> checks_met_{0};
  std::atomic<int> violations_{0};
  bool ending_ = false;
  std::chrono::steady_clock::time_point began_;
  std::thread progress_;
};

}  // namespace tollmark::shopday
