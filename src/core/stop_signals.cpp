#include "core/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace tollmark::core {

StopSignalThread::StopSignalThread(std::function<void(int)> on_signal)
    : thread_([fn = std::move(on_signal)] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGUSR2);
        int sig = 0;
        sigwait(&set, &sig);
        if (sig == SIGUSR2) return;  // our own wake-up
        fn(sig);
      }) {}

StopSignalThread::~StopSignalThread() { stop(); }

void StopSignalThread::stop() {
  if (!thread_.joinable()) return;
  // A thread that already returned has not been joined yet, so its handle is still valid.
  pthread_kill(thread_.native_handle(), SIGUSR2);
  thread_.join();
}

}  // namespace tollmark::core
