/*
 * Runs the program as a forked child and watches it through waitpid, its log file and HTTP. The
 * constructor builds the arguments and environment before the fork; the child then only joins
 * namespaces, redirects its streams and executes. running() is the one place that reaps the child
 * and stores exit_code_. The waits, signal() and the destructor go through it, so no signal is
 * sent to a pid already reaped.
 */
#include "support/server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace tollmark::test {
ServerProcess::ServerProcess(std::filesystem::path base_dir, std::vector<std::string> args,
                             std::map<std::string, std::string> env, int network_of)
    : base_dir_(std::move(base_dir)) {
  std::filesystem::create_directories(base_dir_);
  // The output goes beside the program folder's files, or to the temp folder when the program
  // folder cannot be written or its disk is full (a test of exactly that).
  struct statvfs disk {};
  // A failed statvfs counts as room. The limit is 1 MiB: 256 free blocks of 4096 bytes just pass,
  // 255 do not.
  const bool room = ::statvfs(base_dir_.c_str(), &disk) != 0 || disk.f_bavail * disk.f_frsize >= (1u << 20);
  const std::filesystem::path out_dir =
      ::access(base_dir_.c_str(), W_OK) == 0 && room ? base_dir_ : std::filesystem::temp_directory_path();
  out_path_ = out_dir / ("process-output-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr)) + "-" +
                          std::to_string(rand()) + ".txt");
  env["QUARVEL_BASE_DIR"] = base_dir_.string();
  if (!env.count("QUARVEL_RESOURCE_DIR")) env["QUARVEL_RESOURCE_DIR"] = TOLLMARK_BUILD_DIR;
  std::vector<std::string> env_store;
  // Inherited variables that env sets again are left out, so the child gets a single entry for
  // each of those names.
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos && env.count(kv.substr(0, eq))) continue;
    env_store.push_back(kv);
  }
  for (auto& [k, v] : env) env_store.push_back(k + "=" + v);
  // The entries point into the strings of env_store, so it must not grow or change from here until
  // execve.
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv{TOLLMARK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The namespace files are opened before the fork, and O_CLOEXEC keeps them out of the started
  // program.
  int user_ns = -1, net_ns = -1;
  if (network_of > 0) {
    const std::string ns = "/proc/" + std::to_string(network_of) + "/ns/";
    user_ns = ::open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC);
    net_ns = ::open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC);
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // The user namespace is joined first because it gives the child the rights it needs to join
    // the network namespace. Exit code 126 means that this step failed, 127 that execve did.
    if (network_of > 0 && (::setns(user_ns, CLONE_NEWUSER) != 0 || ::setns(net_ns, CLONE_NEWNET) != 0)) _exit(126);
    int fd = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::execve(cargv[0], cargv.data(), envp.data());
    _exit(127);
  }
  if (user_ns >= 0) ::close(user_ns);
  if (net_ns >= 0) ::close(net_ns);
}

ServerProcess::~ServerProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child, so it does not stay behind as a zombie.
    wait_exit(10);
  }
  std::error_code ec;
  // Output written in the program folder is left to go with that folder; only a file put elsewhere
  // is removed here.
  if (out_path_.parent_path() != base_dir_) std::filesystem::remove(out_path_, ec);
}

bool ServerProcess::running() {
  // waitpid reports an end only once, so later calls answer from the stored code.
  if (exit_code_ || pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // An exit with code 3 stores 3; an end by SIGKILL, signal 9, stores -9.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> ServerProcess::wait_exit(double timeout_s) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (!running()) return exit_code_;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void ServerProcess::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

bool ServerProcess::wait_ready(int port, double timeout_s) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  while (std::chrono::steady_clock::now() < until) {
    // A program that ended early stops the wait at once instead of using up the time-out.
    if (!running()) return false;
    auto c = client(port);
    if (auto r = c->Get("/api/ping"); r && r->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool ServerProcess::wait_start_saves(double timeout_s) {
  // The ends the migration logs: its flag saved (or its save failed), already done, or given up.
  static const char* const ENDS[] = {"library migration: done", "library migration: could not persist",
                                     "library migration: already done", "library migration failed"};
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  while (std::chrono::steady_clock::now() < until) {
    // The log is read before the process is checked, so a program that logged its end and has
    // since exited still counts.
    const std::string log = log_text();
    for (const char* end : ENDS)
      if (log.find(end) != std::string::npos) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ServerProcess::log_text() const { return read_text(base_dir_ / "tollmark.log"); }
std::string ServerProcess::output() const { return read_text(out_path_); }

std::unique_ptr<httplib::Client> client(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_connection_timeout(2, 0);
  // Generous: a preview render under the thread sanitizer takes tens of seconds; a hang still ends
  // with the test's own time limit.
  c->set_read_timeout(240, 0);
  c->set_write_timeout(30, 0);
  return c;
}

}  // namespace tollmark::test
