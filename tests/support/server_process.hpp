#pragma once
// The real tollmark executable run as a child process on a temporary program folder, for tests
// through real HTTP. The front-end files are taken from the build folder.
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_ports.hpp"

namespace tollmark::test {

class ServerProcess {
 public:
  // Starts `tollmark <args>` with QUARVEL_BASE_DIR=base_dir (and extra environment); with
  // `network_of`, inside the user and network namespaces of that process (IsolatedNetwork::pid()).
  ServerProcess(std::filesystem::path base_dir, std::vector<std::string> args,
                std::map<std::string, std::string> env = {}, int network_of = 0);
  ~ServerProcess();  // SIGKILL when still running

  int pid() const { return pid_; }
  // Waits until GET /api/ping answers on `port`; false after `timeout_s` or when the process ended.
  bool wait_ready(int port, double timeout_s = 20.0);
  // Waits until the start's own background saves of the settings are done (the library migration
  // logged its end, whichever it was); false after `timeout_s` or when the process ended. A test
  // that compares the settings file before and after something waits for this first.
  bool wait_start_saves(double timeout_s = 60.0);
  // Waits for the process to end; its exit code, or nullopt after the time-out (-signal when killed).
  std::optional<int> wait_exit(double timeout_s = 20.0);
  void signal(int sig);
  bool running();
  std::string log_text() const;          // tollmark.log of the program folder
  std::string output() const;            // what it wrote to standard output and error
  const std::filesystem::path& base_dir() const { return base_dir_; }

 private:
  std::filesystem::path base_dir_;
  std::filesystem::path out_path_;
  int pid_ = -1;
  std::optional<int> exit_code_;
};

// A client on 127.0.0.1:port with short time-outs.
std::unique_ptr<httplib::Client> client(int port);

}  // namespace tollmark::test
