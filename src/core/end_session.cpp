/*
 * Agrees to the query at once and runs `on_exit` only when the session really ends, before 0 is
 * returned.
 */
#include "core/end_session.hpp"

namespace tollmark::core {

std::optional<int> end_session_message(unsigned msg, uint64_t wparam, int64_t lparam,
                                       const std::function<void(const std::string&)>& on_exit) {
  if (msg == WM_QUERYENDSESSION) return 1;
  if (msg != WM_ENDSESSION) return std::nullopt;
  // Zero means the session stays after all, so `on_exit` must not run.
  if (wparam == 0) return 0;
  const char* why = (lparam & ENDSESSION_CLOSEAPP) ? "an installer or updater, through Restart Manager" : "logoff or shutdown";
  on_exit(std::string("Windows asked Quarvel to close (") + why + ")");
  return 0;
}

}  // namespace tollmark::core
