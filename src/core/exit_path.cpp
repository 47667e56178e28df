#include "core/exit_path.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "core/app.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::core {
namespace {

std::atomic_flag g_exit_once = ATOMIC_FLAG_INIT;

// Closes a native window host recorded in _webview/host.pid, but only when its image is this
// install's host program.
void close_host_windows(App& app) {
  auto pid_file = app.paths.base_dir / "_webview" / "host.pid";
  std::error_code ec;
  if (!std::filesystem::exists(pid_file, ec)) return;
  std::ifstream in(pid_file);
  std::string text;
  std::getline(in, text);
  auto pid = util::parse_int(util::trim(text));
  if (!pid || *pid <= 0) return;
  auto exe = platform::process_exe(static_cast<int>(*pid));
  auto host = app.paths.base_dir / "QuarvelHost";
  if (!exe || *exe != host) {
    log::info("Not closing pid " + std::to_string(*pid) + ": " + (exe ? exe->string() : "unknown image") +
              " is not this install's window");
    return;
  }
  platform::terminate_process(static_cast<int>(*pid), HOST_CLOSE_WAIT_S);
  log::info("Native window (pid " + std::to_string(*pid) + ") closed");
}

}  // namespace

void close_and_exit(App& app, const std::string& reason) {
  if (g_exit_once.test_and_set()) return;
  log::info(reason);
  try {
    close_host_windows(app);
  } catch (...) {
  }
  log::flush();
  ::_exit(0);
}

}  // namespace tollmark::core
