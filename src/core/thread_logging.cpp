/*
 * Installs the process-wide hook for exceptions escaping a thread's body: it logs first, then
 * hands the same name and text to startup_thread_failed().
 */
#include "core/thread_logging.hpp"

#include "core/startup_guard.hpp"
#include "core/worker.hpp"
#include "util/log.hpp"

namespace tollmark::core {

void install_unhandled_exception_logging() {
  set_thread_exception_hook([](const std::string& name, const std::string& what) {
    log::error("Unhandled exception in thread " + (name.empty() ? std::string("?") : name) + "\n" + what);
    startup_thread_failed(name, what);
  });
}

}  // namespace tollmark::core
