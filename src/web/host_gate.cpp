/*
 * Refuses with 421 a request whose Host header is not a name this machine answers to. host_gate
 * first judges the value alone, and when that fails it compares it with the names from host_names
 * and the configured address from host_external. host_names returns a snapshot without waiting for
 * a new lookup and, when the snapshot is stale, starts a worker that runs refresh to replace it.
 * The snapshot and the log of refused hosts live in one HostNames service, shared by request
 * threads and that worker.
 */
#include "web/host_gate.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app.hpp"
#include "core/http.hpp"
#include "platform/lan_tools.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"
#include "web/cache_clock.hpp"
#include "web/ip_address.hpp"
#include "web/lan_access.hpp"

namespace tollmark::web {
namespace {

const char* const LOCAL_SUFFIXES[] = {".localhost", ".local", ".lan", ".home.arpa", ".internal", ".localdomain"};
constexpr size_t REFUSED_LOG_MAX = 50;

// The name set is replaced whole and never edited, so a reader may keep its pointer after
// releasing mu. The refusal log has its own mutex, so logging does not hold up readers of the
// names.
struct HostNames {
  explicit HostNames(core::App&) {}
  util::Mutex mu;
  std::shared_ptr<const std::set<std::string>> names TM_GUARDED_BY(mu) =
      std::make_shared<const std::set<std::string>>();
  bool tailscale TM_GUARDED_BY(mu) = false;
  std::optional<double> learned_at TM_GUARDED_BY(mu);  // cache clock; none before the first read
  std::atomic<bool> busy{false};

  util::Mutex log_mu;
  std::map<std::string, double> refused_logged TM_GUARDED_BY(log_mu);  // host -> cache clock of its last line
};

std::string strip_trailing_dots(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Without a dot, find gives npos and the whole string is returned.
std::string first_label(const std::string& s) { return s.substr(0, s.find('.')); }

// Quotes and backslashes of a Host text escaped, then its control characters, for the log line.
std::string escape_for_log(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  // Comes last, since the loop above would double any backslash this step adds.
  return log::escape_controls(out);
}

// Does the lookups before taking the lock, so requests are not held up by them. On a
// std::exception the old names and learned_at stay, which lets a later host_names call try again.
void refresh(core::App& app, const std::shared_ptr<HostNames>& st) {
  try {
    auto names = std::make_shared<const std::set<std::string>>(host_own_names());
    bool ts = host_has_tailscale(app);
    util::MutexLock lk(st->mu);
    st->names = std::move(names);
    st->tailscale = ts;
    st->learned_at = cache_clock(app);
  } catch (const std::exception& e) {
    log::debug(std::string("host allowlist refresh failed: ") + e.what());
  }
  // Cleared on failure too; left set, it would block every later refresh.
  st->busy.store(false);
}

}  // namespace

// Splits off the port and tells whether the rest is an IP address. "[::1]:8080" gives "::1", and
// "Nas.Lan.:80" gives "nas.lan". A bare "::1" has more than one colon, so it is kept whole instead
// of being cut at a port.
std::pair<std::string, bool> host_name_of(const std::string& host) {
  std::string t = util::to_lower(util::trim(host));
  std::string name;
  if (!t.empty() && t.front() == '[') {
    auto close = t.find(']');
    name = close == std::string::npos ? t.substr(1) : t.substr(1, close - 1);
  } else if (std::count(t.begin(), t.end(), ':') == 1) {
    name = t.substr(0, t.find(':'));
  } else {
    name = t;
  }
  name = strip_trailing_dots(name);
  return {name, parse_ip_address(name).has_value()};
}

bool host_allowed(const std::string& host, const std::set<std::string>& names, bool tailscale,
                  const std::string& external) {
  if (util::trim(host).empty()) return true;
  auto [name, is_ip] = host_name_of(host);
  if (is_ip) return true;
  // Tested before the endings, so "a/b.local" is refused in spite of its suffix.
  if (name.empty() || name.find_first_of("/\\@ ") != std::string::npos) return false;
  if (name == "localhost") return true;
  for (const char* suffix : LOCAL_SUFFIXES)
    if (name.ends_with(suffix)) return true;
  // A single label passes whatever it is, without being among the learned names.
  if (name.find('.') == std::string::npos) return true;
  if (names.count(name) || (!external.empty() && name == external)) return true;
  if (tailscale && name.ends_with(TAILSCALE_SUFFIX)) return true;
  return false;
}

// A machine called "box.example.com" yields "box.example.com", "box" and "box.local".
std::set<std::string> host_own_names() {
  std::set<std::string> out;
  for (const std::string& raw : {platform::host_name(), platform::fully_qualified_host_name()}) {
    std::string n = strip_trailing_dots(util::to_lower(util::trim(raw)));
    // Reverse-lookup names end in .arpa and do not name the machine, so they are left out.
    if (n.empty() || n.ends_with(".arpa")) continue;
    out.insert(n);
    out.insert(first_label(n));
  }
  std::set<std::string> local;
  for (const auto& n : out)
    if (n.find('.') == std::string::npos) local.insert(n + ".local");
  out.insert(local.begin(), local.end());
  return out;
}

bool host_has_tailscale(core::App& app) {
  auto range = parse_ip_network("100.64.0.0/10");
  auto ips = address_ips(lan_addresses(app));
  ips.push_back(lan_ip_cached(app));
  for (const auto& ip : ips) {
    auto a = parse_ip_address(ip);
    if (a && range->contains(*a)) return true;
  }
  return false;
}

// Reduces the setting to a bare lowercase host: "shop.example.org:8443/x" becomes
// "shop.example.org". An empty result means no external name, and host_allowed then skips that
// comparison.
std::string host_external(core::App& app) {
  std::string t = util::trim(app.settings.get_text("remote_external_url"));
  if (t.empty()) return {};
  // A scheme is added when missing, so the search for "//" below finds the start of the authority.
  std::string url = t.find("//") != std::string::npos ? t : "http://" + t;
  // The authority: after "//" up to the first "/", "?" or "#".
  auto start = url.find("//");
  std::string auth = url.substr(start + 2);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  // Cuts at the last "@", so user information that itself contains one is dropped whole.
  if (auto at = auth.rfind('@'); at != std::string::npos) auth = auth.substr(at + 1);
  std::string host;
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    if (close == std::string::npos) return {};
    host = auth.substr(1, close - 1);
  } else {
    if (auth.find(']') != std::string::npos) return {};
    host = auth.substr(0, auth.find(':'));
  }
  return strip_trailing_dots(util::to_lower(host));
}

std::pair<std::shared_ptr<const std::set<std::string>>, bool> host_names(core::App& app) {
  auto st = app.service<HostNames>();
  std::shared_ptr<const std::set<std::string>> names;
  bool tailscale = false, start = false;
  {
    util::MutexLock lk(st->mu);
    // busy is tested and set under mu, so two requests cannot both start a refresh.
    if ((!st->learned_at || cache_clock(app) - *st->learned_at > HOST_REFRESH_S) && !st->busy.load()) {
      st->busy.store(true);
      start = true;
    }
    names = st->names;
    tailscale = st->tailscale;
  }
  if (start) {
    try {
      core::App* a = &app;
      // The worker's copy of st keeps the state alive, but the App is a plain pointer and must
      // outlive the worker.
      app.workers.spawn("host-allowlist", [a, st](core::Worker&) { refresh(*a, st); });
    } catch (...) {  // no thread to be had: the names are read again at the next call
      st->busy.store(false);
    }
  }
  // Until a first refresh succeeds the set is empty, so the plain host name, its first label and
  // that label with ".local" stand in for it.
  if (!names->empty()) return {names, tailscale};
  auto fallback = std::make_shared<std::set<std::string>>();
  std::string h = strip_trailing_dots(util::to_lower(util::trim(platform::host_name())));
  if (!h.empty()) {
    fallback->insert(h);
    fallback->insert(first_label(h));
    fallback->insert(first_label(h) + ".local");
  }
  return {fallback, tailscale};
}

// Polls until no refresh is running, or returns false once the time is up; it starts none itself.
bool host_names_idle(core::App& app, double seconds) {
  auto st = app.service<HostNames>();
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (st->busy.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::optional<core::Response> host_gate(core::App& app, const core::Request& req) {
  const std::string host = req.header("Host");
  // IP literals, empty values, "localhost", local endings and single labels pass on the value
  // alone; only other names are compared with the learned names and the external address.
  if (host_allowed(host)) return std::nullopt;
  auto [names, tailscale] = host_names(app);
  if (host_allowed(host, *names, tailscale, host_external(app))) return std::nullopt;
  // Hosts that share their first 100 bytes share one log entry, which bounds both key and log
  // line.
  const std::string key = host.substr(0, 100);
  const double now = cache_clock(app);
  auto st = app.service<HostNames>();
  bool log_it = false;
  {
    util::MutexLock lk(st->log_mu);
    auto it = st->refused_logged.find(key);
    if (it == st->refused_logged.end() || now - it->second > HOST_REFUSED_LOG_WINDOW_S) {
      // The check precedes the insert, so the map holds at most 51 hosts; clearing it lets a
      // recently logged host be logged again early.
      if (st->refused_logged.size() > REFUSED_LOG_MAX) st->refused_logged.clear();
      st->refused_logged[key] = now;
      log_it = true;
    }
  }
  if (log_it)
    log::warning("Refused a request for host '" + escape_for_log(key) + "' from " + req.remote_addr +
                 " (not a name of this Quarvel)");
  return core::Response::empty(421);
}

}  // namespace tollmark::web
