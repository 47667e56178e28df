#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <thread>

extern char** environ;

namespace tollmark::platform {
namespace {

// Closes every descriptor of `fds` that is open (not -1).
void close_all(std::initializer_list<int*> fds) {
  for (int* fd : fds)
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

// Moves `fd` onto `target` in a child. dup2 clears close-on-exec on the copy; a descriptor that is
// already `target` keeps the flag, so it is cleared by hand.
void move_to(int fd, int target) {
  if (fd == target) ::fcntl(fd, F_SETFD, 0);
  else ::dup2(fd, target);
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const RunOptions& o) {
  CommandResult r;
  if (argv.empty()) {
    r.error = "empty command";
    return r;
  }
  // Every end is close-on-exec from its creation: a program that another thread starts at the same
  // moment must not inherit them (an inherited write end would hold our reads open until it exits).
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  for (int* p : {in_pipe, out_pipe, err_pipe, exec_pipe}) {
    if (::pipe2(p, O_CLOEXEC) != 0) {
      r.error = std::string("pipe: ") + std::strerror(errno);
      close_all({&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &exec_pipe[0],
                 &exec_pipe[1]});
      return r;
    }
  }

  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos && o.env.count(kv.substr(0, eq))) continue;
    env_store.push_back(kv);
  }
  for (auto& [k, v] : o.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    r.error = std::string("fork: ") + std::strerror(errno);
    close_all({&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &exec_pipe[0],
               &exec_pipe[1]});
    return r;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    move_to(in_pipe[0], 0);
    move_to(out_pipe[1], 1);
    move_to(err_pipe[1], 2);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(exec_pipe[1], &e, sizeof e);
      _exit(127);
    }
    environ = envp.data();
    ::execvp(args[0], args.data());
    int e = errno;
    (void)!::write(exec_pipe[1], &e, sizeof e);
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  int exec_errno = 0;
  ssize_t n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  ::close(exec_pipe[0]);
  if (n == sizeof exec_errno) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::waitpid(pid, nullptr, 0);
    r.error = std::string(argv[0]) + ": " + std::strerror(exec_errno);
    return r;
  }
  r.started = true;

  // Feed stdin and drain both outputs without blocking on either.
  size_t in_off = 0;
  int in_fd = in_pipe[1];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (o.stdin_data.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(o.timeout_s * 1000));
  char buf[65536];
  ::signal(SIGPIPE, SIG_IGN);
  while (out_fd >= 0 || err_fd >= 0) {
    std::vector<pollfd> fds;
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    int wait_ms = 200;
    if (o.timeout_s > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        r.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 200));
    }
    int pr = ::poll(fds.data(), fds.size(), wait_ms);
    if (pr < 0 && errno != EINTR) break;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in_fd) {
        ssize_t w = ::write(in_fd, o.stdin_data.data() + in_off, o.stdin_data.size() - in_off);
        if (w > 0) in_off += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) in_off = o.stdin_data.size();
        if (in_off >= o.stdin_data.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = ::read(p.fd, buf, sizeof buf);
      if (got > 0) {
        (p.fd == out_fd ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(p.fd);
        if (p.fd == out_fd) out_fd = -1;
        else err_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  if (r.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

std::optional<std::filesystem::path> find_tool(const std::string& name) {
  const char* dir = std::getenv("QUARVEL_TOOL_DIR");
  if (!dir || !*dir || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::filesystem::path p = std::filesystem::path(dir) / name;
  if (::access(p.c_str(), X_OK) == 0) return p;
  return std::nullopt;
}

CommandResult run_tool(const std::string& name, const std::vector<std::string>& args, const RunOptions& o) {
  auto path = find_tool(name);
  if (!path) {
    CommandResult r;
    r.error = "'" + name + "' is not recognized as an internal or external command";
    return r;
  }
  std::vector<std::string> argv{path->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, o);
}

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  // Everything the children use is made before the fork.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // The program's start is reported through a pipe closed on exec: end of file means it runs, an
  // error number means it could not be started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    // Double fork so the program is not our child and never becomes a zombie.
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      _exit(127);
    }
    if (grandchild != 0) _exit(0);
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execvp(args[0], args.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    _exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return n == 0;
}

}  // namespace tollmark::platform

namespace tollmark::platform {
namespace {

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

[[noreturn]] void throw_errno(int e, const std::string& what) {
  throw std::system_error(e, std::generic_category(), what);
}

}  // namespace

std::optional<int> ChildProcess::poll_locked() {
  if (code_) return code_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) code_ = exit_code_of(status);
  else if (r < 0 && errno == ECHILD) code_ = -1;  // collected elsewhere: it has ended all the same
  return code_;
}

std::optional<int> ChildProcess::exit_code() {
  util::MutexLock lk(mu_);
  return poll_locked();
}

bool ChildProcess::wait_for(double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
  while (true) {
    if (exit_code()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::terminate(double wait_s) {
  {
    util::MutexLock lk(mu_);
    if (poll_locked()) return true;
    ::kill(pid_, SIGTERM);  // not collected yet, so the number is still this child's
  }
  if (wait_for(wait_s)) return true;
  {
    util::MutexLock lk(mu_);
    if (poll_locked()) return true;
    ::kill(pid_, SIGKILL);
  }
  return wait_for(5.0);
}

std::shared_ptr<ChildProcess> start_child(const std::vector<std::string>& argv,
                                          const std::vector<std::pair<int, int>>& fds) {
  if (argv.empty()) throw_errno(EINVAL, "empty command");
  int exec_pipe[2] = {-1, -1};
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    int e = errno;
    close_all({&exec_pipe[0], &exec_pipe[1]});
    throw_errno(e, "/dev/null");
  }
  std::vector<std::string> argv_copy = argv;
  std::vector<char*> args;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_all({&exec_pipe[0], &exec_pipe[1], &devnull});
    throw_errno(e, "fork");
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    for (auto [from, to] : fds) move_to(from, to);
    ::execvp(args[0], args.data());
    int e = errno;
    (void)!::write(exec_pipe[1], &e, sizeof e);
    _exit(127);
  }
  ::close(exec_pipe[1]);
  ::close(devnull);
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (n == sizeof exec_errno) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw_errno(exec_errno, argv[0]);
  }
  return std::make_shared<ChildProcess>(pid);
}

PipeChild::PipeChild(const std::vector<std::string>& argv) {
  int cmd[2] = {-1, -1}, resp[2] = {-1, -1};
  if (::pipe2(cmd, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  if (::pipe2(resp, O_CLOEXEC) != 0) {
    int e = errno;
    close_all({&cmd[0], &cmd[1]});
    throw_errno(e, "pipe");
  }
  // The child's ends go above the numbers they take in the child, so that moving one onto 3 or 4
  // never overwrites the other.
  int child_cmd = ::fcntl(cmd[0], F_DUPFD_CLOEXEC, 10);
  int child_resp = ::fcntl(resp[1], F_DUPFD_CLOEXEC, 10);
  close_all({&cmd[0], &resp[1]});
  if (child_cmd < 0 || child_resp < 0) {
    int e = errno;
    close_all({&child_cmd, &child_resp, &cmd[1], &resp[0]});
    throw_errno(e, "fcntl");
  }
  try {
    child_ = start_child(argv, {{child_cmd, 3}, {child_resp, 4}});
  } catch (...) {
    close_all({&child_cmd, &child_resp, &cmd[1], &resp[0]});
    throw;
  }
  close_all({&child_cmd, &child_resp});
  cmd_w_ = cmd[1];
  resp_r_ = resp[0];
  ::signal(SIGPIPE, SIG_IGN);
}

PipeChild::~PipeChild() { close_pipes(); }

void PipeChild::close_pipes() { close_all({&cmd_w_, &resp_r_}); }

void PipeChild::write_all(std::string_view bytes) {
  if (cmd_w_ < 0) throw_errno(EBADF, "write");
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(cmd_w_, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "write");
    }
    off += static_cast<size_t>(w);
  }
}

PipeChild::Read PipeChild::read_some(double timeout_s, std::string& out) {
  if (resp_r_ < 0) return Read::closed;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeout_s));
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return Read::timed_out;
    pollfd p{resp_r_, POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (pr < 0 && errno != EINTR) return Read::closed;
    if (pr <= 0) continue;
    char buf[65536];
    ssize_t got = ::read(resp_r_, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<size_t>(got));
      return Read::data;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Read::closed;
  }
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace tollmark::platform
