#pragma once
// Running outside programs: an argument vector (never a shell string), optional standard input,
// a time-out and captured output. Safe from any thread.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Starts a program without waiting for it; false when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace tollmark::platform
