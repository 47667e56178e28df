/*
 * Gathers the hosts of configured shares, limits connection attempts per host and runs the
 * system's net command to connect to one. A failed command's output becomes an error number in
 * win_error_from_text, then a code and a sentence. net_use_connect itself consults neither the
 * host set nor the limiter.
 */
#include "net/share_connect.hpp"

#include <cctype>

#include "core/app.hpp"
#include "net/configured_folders.hpp"
#include "net/net_paths.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace tollmark::net {

std::set<std::string> connect_allowed_hosts(core::App& app) {
  std::set<std::string> hosts;
  for (const auto& f : configured_folders(app)) {
    if (!f.remote) continue;
    if (auto h = bare_host(f.path); h && !h->empty()) hosts.insert(*h);
  }
  Json art = app.settings.get("art_folders");
  if (art.is_array())
    for (const auto& entry : art) {
      if (!entry.is_string()) continue;
      if (auto h = bare_host(entry.get<std::string>()); h && !h->empty()) hosts.insert(*h);
    }
  return hosts;
}

// A sliding window, oldest attempt first. A refused attempt is not recorded, so trying again while
// blocked does not lengthen the wait.
bool ConnectLimiter::rate_limited(const std::string& host, double now) {
  util::MutexLock lk(mu_);
  auto& times = attempts_[host];
  while (!times.empty() && !(now - times.front() < CONNECT_WINDOW_S)) times.pop_front();
  if (static_cast<int>(times.size()) >= CONNECT_MAX_PER_MINUTE) return true;
  times.push_back(now);
  return false;
}

OsError win_error_from_text(const std::string& text) {
  OsError e("net command failed", 0);
  // First "[Ss]ystem error <digits> has occurred".
  for (size_t at = text.find("ystem error "); at != std::string::npos; at = text.find("ystem error ", at + 1)) {
    // The search leaves out the first letter to match either case. In "System error 53 has
    // occurred." `at` is 1, the digits start at 13 and winerror becomes 53.
    if (at == 0 || (text[at - 1] != 'S' && text[at - 1] != 's')) continue;
    size_t p = at + 12;
    size_t digits = p;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == p || text.compare(digits, 13, " has occurred") != 0) continue;
    if (auto n = util::parse_int(text.substr(p, digits - p)); n && *n <= 0x7fffffff) e.winerror = static_cast<int>(*n);
    break;
  }
  return e;
}

ConnectOutcome net_use_connect(const std::string& host, const std::string& user, const std::string& password) {
  platform::RunOptions opts;
  // The "*" argument makes net ask for the password, which is answered here through stdin and so
  // stays out of the command's arguments.
  opts.stdin_data = password + "\r\n";
  opts.timeout_s = NET_USE_TIMEOUT_S;
  auto r = platform::run_tool("net", {"use", host, "/user:" + user, "*", "/persistent:yes"}, opts);
  ConnectOutcome out;
  if (r.ok()) {
    out.ok = true;
    return out;
  }
  if (!r.started || r.timed_out) {
    // A command that cannot start or that had to be ended says nothing the vocabulary knows.
    out.code = "unknown";
  } else {
    out.code = net_error_code(win_error_from_text(r.out + "\n" + r.err));
  }
  out.message = net_error_sentence(out.code, host);
  return out;
}

}  // namespace tollmark::net
