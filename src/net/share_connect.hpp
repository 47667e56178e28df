#pragma once
// Sign-in to shares of other PCs: "net use \\host /user:<user> * /persistent:yes" through the tool
// folder, with the password on standard input only. Offered only for hosts that carry a configured
// folder, at most five attempts per host and minute. Safe from any thread.
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "net/net_errors.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net {

constexpr int CONNECT_MAX_PER_MINUTE = 5;    // attempts let through per host within 60 s
constexpr double CONNECT_WINDOW_S = 60.0;
constexpr double NET_USE_TIMEOUT_S = 30.0;   // the net command is ended after this

// Bare host names (lower case) that may be signed in to: hosts of remote configured folders and
// of art folders.
std::set<std::string> connect_allowed_hosts(core::App& app);

// Attempt table per bare host; one per App.
class ConnectLimiter {
 public:
  explicit ConnectLimiter(core::App&) {}
  // True when the attempt must be refused; otherwise records it (at `now`, seconds of a steady
  // clock: a clock set back or forward neither locks nor opens the minute) and answers false.
  bool rate_limited(const std::string& host, double now);

 private:
  util::Mutex mu_;
  std::map<std::string, std::deque<double>> attempts_ TM_GUARDED_BY(mu_);
};

struct ConnectOutcome {
  bool ok = false;
  std::string code;
  std::string message;
};

// Runs the sign-in command for `host` as typed.
ConnectOutcome net_use_connect(const std::string& host, const std::string& user, const std::string& password);

// The error that the command's output describes ("System error 1326 has occurred."): an OsError
// "net command failed" with that Windows number, or without one.
OsError win_error_from_text(const std::string& text);

}  // namespace tollmark::net
