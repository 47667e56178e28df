#include "core/exit_path.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::core {
namespace {

std::atomic_flag g_exit_once = ATOMIC_FLAG_INIT;
std::atomic_flag g_stop_deadline_armed = ATOMIC_FLAG_INIT;

// The real path of `p`, or `p` itself when it cannot be resolved (the program is ending: what cannot
// be told apart is left alone).
std::filesystem::path real_or_self(App& app, const std::filesystem::path& p) {
  std::filesystem::path real;
  return app.files().real_path(p, real) ? p : real;
}

// The image of `pid` when it is this install's host program, else a log line and nullopt.
bool runs_host_image(App& app, int pid, const std::filesystem::path& host) {
  auto exe = platform::process_exe(pid);
  if (exe && real_or_self(app, *exe) == host) return true;
  log::info("Not closing pid " + std::to_string(pid) + ": " + (exe ? exe->string() : "unknown image") +
            " is not this install's window");
  return false;
}

// The host recorded in _webview/host.pid (the host writes it in place of its window handle).
void close_recorded_host(App& app, const std::filesystem::path& host) {
  auto pid_file = app.paths.base_dir / HOST_DATA_DIR_NAME / "host.pid";
  const auto recorded = platform::read_file(app.files(), pid_file);  // none: no host to close
  if (!recorded) return;
  const std::string text = recorded->substr(0, recorded->find('\n'));
  auto pid = util::parse_int(util::trim(text));
  if (!pid || *pid <= 0 || *pid > 0x7fffffff) return;
  if (*pid == ::getpid() || !runs_host_image(app, static_cast<int>(*pid), host)) return;
  platform::terminate_process(static_cast<int>(*pid), HOST_CLOSE_WAIT_S);
  log::info("Native window (pid " + std::to_string(*pid) + ") closed");
}

}  // namespace

void StartedHosts::add(std::shared_ptr<platform::ChildProcess> host) {
  util::MutexLock lk(mu_);
  hosts_.push_back(std::move(host));
}

std::vector<std::shared_ptr<platform::ChildProcess>> StartedHosts::snapshot() const {
  util::MutexLock lk(mu_);
  return hosts_;
}

void close_host_windows(App& app) {
  const auto host = real_or_self(app, app.paths.base_dir / HOST_PROGRAM_NAME);
  for (const auto& proc : app.service<StartedHosts>()->snapshot()) {
    try {
      if (!proc->running() || !runs_host_image(app, proc->pid(), host)) continue;
      proc->terminate(HOST_CLOSE_WAIT_S);
      log::info("Native window host (pid " + std::to_string(proc->pid()) + ") closed");
    } catch (...) {  // the program is ending: a host that will not close is left to the system
    }
  }
  try {
    close_recorded_host(app, host);
  } catch (...) {  // the program is ending: a host that will not close is left to the system
  }
}

void close_and_exit(App& app, const std::string& reason) {
  if (g_exit_once.test_and_set()) return;
  log::info(reason);
  try {
    close_host_windows(app);
  } catch (...) {  // nothing may stop the exit
  }
  log::flush();
  ::_exit(0);
}

void leave_by_stop_deadline(std::function<void()> let_go) {
  if (g_stop_deadline_armed.test_and_set()) return;
  // Its own thread, never joined: the process's end takes it along.
  std::thread([let_go = std::move(let_go)] {
    std::this_thread::sleep_for(std::chrono::duration<double>(STOP_DEADLINE_S));
    if (g_exit_once.test_and_set()) return;
    log::warning("The stop did not finish within " + util::format_fixed(STOP_DEADLINE_S, 1) + " s" +
                 "; leaving what still runs to the process's end");
    log::flush();
    if (let_go) {
      try {
        let_go();
      } catch (...) {  // nothing may stop the exit
      }
    }
    ::_exit(0);
  }).detach();
}

}  // namespace tollmark::core
