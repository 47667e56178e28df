#pragma once
// Windows' end-session messages (log-off, shut-down, an installer through Restart Manager). The
// hidden window that receives them exists only on Windows; this machine never starts it. The
// decision for one message is a pure function so that it is the same everywhere.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tollmark::core {

constexpr unsigned WM_QUERYENDSESSION = 17;
constexpr unsigned WM_ENDSESSION = 22;
constexpr int64_t ENDSESSION_CLOSEAPP = 1;
constexpr const char* END_SESSION_CLASS = "QuarvelServerSession";

// 1, 0, or nullopt for "default handling". Calls on_exit with the reason text when the session ends.
std::optional<int> end_session_message(unsigned msg, uint64_t wparam, int64_t lparam,
                                       const std::function<void(const std::string&)>& on_exit);

}  // namespace tollmark::core
