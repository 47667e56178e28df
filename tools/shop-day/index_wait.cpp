/*
 * Polls on the caller's thread; the deadline is checked only before each ask, so a slow `status`
 * can overrun it.
 */
#include "index_wait.hpp"

#include <chrono>
#include <thread>

namespace tollmark::shopday {

Json index_ended(const std::function<Json()>& status, double seconds, int poll_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const Json now = status();
    if (!now.is_object()) return Json();
    // An object without `running` also counts as ended.
    if (now.value("running", Json()).is_null()) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return Json();
}

}  // namespace tollmark::shopday
