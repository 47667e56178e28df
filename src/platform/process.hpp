#pragma once
// Running outside programs: an argument vector (never a shell string), optional standard input,
// a time-out and captured output. Safe from any thread.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/mutex.hpp"

namespace tollmark::platform {

struct RunOptions {
  std::string stdin_data;                     // written to the child's standard input, then closed
  double timeout_s = 30.0;                    // <= 0: no time-out
  std::filesystem::path cwd;                  // empty: inherit
  std::map<std::string, std::string> env;     // added to (or replacing in) the inherited environment
};

struct CommandResult {
  bool started = false;    // false: the program could not be run at all (see error)
  bool timed_out = false;  // the child was killed after the time-out
  int exit_code = -1;      // exit status, or -1 when killed or not started
  std::string out;
  std::string err;
  std::string error;       // why it could not be started
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs argv[0] (looked up in PATH when it has no slash) and waits for it.
CommandResult run_command(const std::vector<std::string>& argv, const RunOptions& options = {});

// Windows tools (net, netsh, tasklist, wmic, powershell, ...) are looked up in the folder named by
// QUARVEL_TOOL_DIR only. Returns the tool's path, or nullopt when the folder or the tool is missing.
std::optional<std::filesystem::path> find_tool(const std::string& name);

// Runs a Windows tool through find_tool. A missing tool gives started=false and the error text
// "'<name>' is not recognized as an internal or external command", as Windows reports it.
CommandResult run_tool(const std::string& name, const std::vector<std::string>& args, const RunOptions& options = {});

// Starts a program without waiting for it; false when it could not be started (no process, or the
// program could not be executed: the exec failure is reported back before this returns).
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace tollmark::platform

namespace tollmark::platform {

// A child process whose end this process collects. Safe from any thread: the state is guarded, and
// the process is only ever signalled while its end has not been collected, so a later process that
// happens to reuse the number is never touched.
class ChildProcess {
 public:
  explicit ChildProcess(int pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // The exit code once the process has ended (128 + the signal's number when a signal ended it);
  // nullopt while it runs. Never blocks.
  std::optional<int> exit_code();
  bool running() { return !exit_code().has_value(); }
  // Waits up to `seconds` for the end; true once the process has ended.
  bool wait_for(double seconds);
  // Asks the process to end (SIGTERM), waits up to `wait_s`, then kills it. True when it has ended.
  bool terminate(double wait_s);

 private:
  std::optional<int> poll_locked() TM_REQUIRES(mu_);
  util::Mutex mu_;  // also serialises the collection of the end
  const int pid_;
  std::optional<int> code_ TM_GUARDED_BY(mu_);
};

// Starts argv[0] (looked up in PATH when it has no slash) with standard input, output and error on
// the null device, in a process group of its own, inheriting only the descriptors of `fds` (each
// pair: a descriptor of this process, the number it gets in the child). Throws std::system_error
// with the system's error when the program cannot be started.
std::shared_ptr<ChildProcess> start_child(const std::vector<std::string>& argv,
                                          const std::vector<std::pair<int, int>>& fds = {});

// A child that talks over the DevTools pipe transport: it reads commands on its descriptor 3 and
// writes replies on its descriptor 4. Used by one thread at a time.
class PipeChild {
 public:
  enum class Read { data, closed, timed_out };

  // Creates both pipes and starts the child; throws std::system_error when a pipe or the process
  // cannot be made (no descriptor is left open then).
  explicit PipeChild(const std::vector<std::string>& argv);
  ~PipeChild();
  PipeChild(const PipeChild&) = delete;
  PipeChild& operator=(const PipeChild&) = delete;

  // Writes all of `bytes` to the command pipe; throws std::system_error when the write fails.
  void write_all(std::string_view bytes);
  // Waits up to `timeout_s` for bytes on the reply pipe and appends what waits to `out`.
  Read read_some(double timeout_s, std::string& out);
  void close_pipes();  // idempotent
  ChildProcess& process() { return *child_; }

 private:
  int cmd_w_ = -1;
  int resp_r_ = -1;
  std::shared_ptr<ChildProcess> child_;
};

// Searches PATH for an executable regular file named `name`; nullopt when there is none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace tollmark::platform
