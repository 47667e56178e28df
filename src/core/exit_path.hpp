#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
constexpr double HOST_CLOSE_WAIT_S = 1.5;
constexpr const char* HOST_PROGRAM_NAME = "QuarvelHost";  // the native window host, in the program folder
constexpr const char* HOST_DATA_DIR_NAME = "_webview";   // its data folder, in the program folder

// Every native window host this process started, oldest first; entries are never removed. The app
// window adds to it, the exit path reads a copy. Reach it with app.service<StartedHosts>(). Safe
// from any thread.
class StartedHosts {
 public:
  explicit StartedHosts(App&) {}
  void add(std::shared_ptr<platform::ChildProcess> host);
  std::vector<std::shared_ptr<platform::ChildProcess>> snapshot() const;

 private:
  mutable util::Mutex mu_;
  std::vector<std::shared_ptr<platform::ChildProcess>> hosts_ TM_GUARDED_BY(mu_);
};

// Closes this install's native window hosts: the one named by _webview/host.pid and every started
// host that still runs, each only when its process image is this install's host program.
void close_host_windows(App& app);

// The one exit path (quit route, end-session): runs once, logs `reason`, closes this install's
// native window host, flushes the log and ends the process at once with code 0. A second caller
// returns immediately.
void close_and_exit(App& app, const std::string& reason);

// From a stop signal on, the process leaves within this time whatever still runs.
constexpr double STOP_DEADLINE_S = 1.5;

// Arms the stop's deadline (once; later calls do nothing): unless the process has ended by then,
// STOP_DEADLINE_S from now the log says what was left running, is flushed, and the process ends
// at once with code 0, as the quit path does. What is still running then (a call on a share that
// hangs, a body in flight) is cut as a power cut would cut it: every write of the program is whole
// or not there. `let_go` runs on the deadline's thread just before that end: a process whose call
// hangs on a share lingers in the system after its end until the share answers, still holding what
// it had open, so what a next start needs of it (its lock on the program folder, its listening
// port) is let go first.
void leave_by_stop_deadline(std::function<void()> let_go = {});
}  // namespace tollmark::core
