#include "core/fault_log.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tollmark::core {
namespace {

// Written from a signal handler: only async-signal-safe calls below.
int g_fault_fd = -1;

void write_text(const char* s) {
  if (g_fault_fd >= 0) (void)!::write(g_fault_fd, s, std::strlen(s));
}

void on_fatal_signal(int sig) {
  write_text("Fatal error: signal ");
  char num[16];
  int n = sig, i = 15;
  num[i] = '\0';
  do {
    num[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && i > 0);
  write_text(num + i);
  write_text(" (");
  write_text(strsignal(sig));
  write_text(")\nCurrent thread's stack (most recent call first):\n");
  void* frames[64];
  int count = ::backtrace(frames, 64);
  if (g_fault_fd >= 0) ::backtrace_symbols_fd(frames, count, g_fault_fd);
  write_text("\n");
  // Let the default action end the process (and leave a core where the system keeps one).
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::string enable_fault_log(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  g_fault_fd = fd;
  // backtrace() loads its unwinder lazily; do it now, outside any signal handler.
  void* warm[1];
  ::backtrace(warm, 1);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
  return {};
}

}  // namespace tollmark::core
