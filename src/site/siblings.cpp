/*
 * Turns the configured sibling addresses into checked HTTP calls and the outcomes into JSON
 * records. An address text becomes an origin in sibling_origin, call_sibling sends the request and
 * sorts the outcome into a state, and probe_record reduces that to the record SiteState keeps. The
 * address rules in sibling_address_refusal serve the settings clean-up, the look-up check and the
 * call itself. The poller thread walks this path for the whole list; SiteState and the own-link
 * cache are each guarded by a mutex of their own.
 */
#include "site/siblings.hpp"

#include <thread>

#include "core/app.hpp"
#include "core/outgoing_calls.hpp"
#include "core/user_agent.hpp"
#include "platform/http_client.hpp"
#include "site/site_identity.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/ip_address.hpp"
#include "web/lan_access.hpp"

namespace tollmark::site {
namespace {

// The URL of `text` with its host's trailing dots taken off: "localhost." and "127.0.0.1." name
// the same host as without them, and are judged as that name or address (never looked up as
// another name).
std::optional<platform::HttpUrl> sibling_url(const std::string& text) {
  auto u = platform::parse_http_url(text);
  if (!u) return std::nullopt;
  while (!u->host.empty() && u->host.back() == '.') u->host.pop_back();
  // A host made of dots alone has nothing left here and counts as no URL.
  if (u->host.empty()) return std::nullopt;
  return u;
}

}  // namespace

std::optional<std::string> sibling_origin(const std::string& text, std::string& error) {
  std::string t = util::trim(text);
  while (!t.empty() && t.back() == '/') t.pop_back();
  auto sep = t.find("://");
  if (sep == std::string::npos) {
    error = "not an http or https address";
    return std::nullopt;
  }
  auto u = sibling_url(t);
  if (!u) {
    // The address is already refused at this point; the "@" only picks the clearer message.
    error = t.find('@') != std::string::npos ? "an address with user info is not allowed" : "not an http or https address";
    return std::nullopt;
  }
  if (u->target != "/") {
    error = "give the PC's address only, without a path";
    return std::nullopt;
  }
  return u->origin();
}

std::string sibling_address_refusal(core::App& app, const std::string& ip_text) {
  const std::string text = web::plain_address(ip_text);
  auto ip = web::parse_ip_address(text);
  if (!ip) return text + " is not an address";
  // An IPv4 address written in IPv6 ("::ffff:a.b.c.d") is judged as the IPv4 address.
  if (ip->version == 6 && (ip->value >> 32) == 0xffff) {
    ip->version = 4;
    ip->value &= 0xffffffffu;
  }
  // Taken after the rewrite, so the messages and the two network checks at the end see the plain
  // IPv4 form.
  const std::string shown = ip->text();
  if (ip->version == 4) {
    const auto v = static_cast<uint32_t>(ip->value);
    if ((v >> 24) == 127) return shown + " is this PC's loopback";
    if ((v >> 24) == 0) return shown + " is no PC's address";
    if ((v >> 28) == 0xe || v == 0xffffffffu) return shown + " is a multicast or broadcast address";
    if ((v >> 16) == 0xa9fe) return shown + " is a link-local address";
  } else {
    if (ip->value == 1) return shown + " is this PC's loopback";
    if (ip->value == 0) return shown + " is no PC's address";
    if ((ip->value >> 120) == 0xff) return shown + " is a multicast address";
    // Compares the top 10 bits: 0xfe80 >> 6 is 0x3fa, which fe80:: up to febf:: share, while
    // fec0:: gives 0x3fb.
    if ((ip->value >> 118) == (web::Uint128(0xfe80) >> 6)) return shown + " is a link-local address";
  }
  if (web::lan_is_this_pc(app, shown)) return shown + " is this PC's own address";
  if (!web::is_private_addr(app, shown)) return shown + " is not on this shop's network";
  return "";
}

std::string sibling_refusal(core::App& app, const std::string& origin, double seconds) {
  auto u = platform::parse_http_url(origin);
  if (!u) return "not an http or https address";
  std::string why;
  auto addrs = platform::resolve_host_within(u->host, seconds, &core::outgoing_calls(app), &why);
  if (!addrs) return "the name " + u->host + " could not be looked up: " + why;
  if (addrs->empty()) return "the name " + u->host + " is not known";
  for (const auto& a : *addrs)
    if (std::string r = sibling_address_refusal(app, a); !r.empty()) return r;
  return "";
}

// An entry is dropped only when a reason was found. Host names and entries that do not parse leave
// `why` empty and stay in the list.
size_t drop_unsafe_siblings(core::App& app, Json& cfg) {
  auto it = cfg.find("site_printers");
  if (it == cfg.end() || !it->is_array()) return 0;
  Json kept = Json::array();
  size_t dropped = 0;
  for (const auto& e : *it) {
    std::string url = e.is_object() ? util::get_text(e, "url") : e.is_string() ? e.get<std::string>() : "";
    auto u = sibling_url(util::trim(url));
    std::string why;
    if (u && u->host == "localhost") why = "localhost is this PC";
    else if (u && web::parse_ip_address(web::plain_address(u->host))) why = sibling_address_refusal(app, u->host);
    if (why.empty()) {
      kept.push_back(e);
      continue;
    }
    ++dropped;
    log::warning("Site PC " + url + " removed from the settings: " + why + "; a sibling is another PC of this shop");
  }
  // Replaced only after the loop, because `e` refers into the array being walked; with nothing
  // dropped the document stays untouched.
  if (dropped) *it = std::move(kept);
  return dropped;
}

// The order of the tests on the reply decides the state. 421, 401 and redirects are sorted out
// before the identity headers are read, so those states need no valid identity, and `identity`
// stays null for them.
SiblingCall call_sibling(core::App& app, const std::string& origin, const std::string& method, const std::string& path,
                         const Json& body) {
  SiblingCall out;
  platform::HttpCall call;
  call.method = method;
  // The origin ends without a slash, so `path` has to begin with one.
  call.url = origin + path;
  auto own = own_identity(app);
  call.headers.emplace("User-Agent", core::user_agent(app));
  call.headers.emplace(SITE_INSTANCE_HEADER, own.instance);
  call.headers.emplace(SITE_NAME_HEADER, core::url_encode(own.name));
  call.headers.emplace(SITE_PORT_HEADER, std::to_string(own.port));
  call.headers.emplace("Accept", "application/json");
  if (!body.is_null()) {
    call.body = body.dump();
    call.content_type = "application/json";
  }
  call.deadline_s = SIBLING_CALL_DEADLINE_S;
  call.connect_timeout_s = SIBLING_CONNECT_TIMEOUT_S;
  call.read_timeout_s = SIBLING_READ_TIMEOUT_S;
  call.max_reply_bytes = SIBLING_REPLY_MAX_BYTES;
  call.calls = &core::outgoing_calls(app);
  call.check_address = [&app](const std::string& ip) { return sibling_address_refusal(app, ip); };
  auto reply = platform::http_call(call);
  if (reply.refused) {
    out.state = "refused";
    out.error = reply.error;
    return out;
  }
  if (!reply.connected) {
    out.state = "unreachable";
    out.error = reply.error;
    return out;
  }
  out.status = reply.status;
  if (reply.status == 421) {
    out.state = "host_refused";
    return out;
  }
  if (reply.status == 401) {
    out.state = "needs_code";
    return out;
  }
  if (reply.status >= 300 && reply.status < 400) {
    std::string loc = reply.header("location");
    // A redirect to "/wizard" gives "setup"; any other 3xx, such as a 304 without a location,
    // gives "error" with no error text.
    out.state = loc.find("/wizard") != std::string::npos ? "setup" : "error";
    return out;
  }
  auto id = parse_identity(reply.header("x-quarvel-site-instance"), reply.header("x-quarvel-site-name"),
                           reply.header("x-quarvel-site-port"));
  if (!id) {
    out.state = "not_quarvel";
    return out;
  }
  out.identity = Json{{"instance", id->instance}, {"name", id->name}, {"port", id->port}};
  // Tested before the status, so even a 500 answered by this very instance is reported as "self".
  if (id->instance == own.instance) {
    out.state = "self";
    return out;
  }
  if (reply.status < 200 || reply.status >= 300) {
    out.state = "error";
    out.error = "HTTP " + std::to_string(reply.status);
    return out;
  }
  out.state = "ok";
  // A reply that is not JSON is still "ok", with a null body; readers must check the body's type,
  // as probe_record does.
  out.body = util::lenient_parse(reply.body).value_or(Json(nullptr));
  return out;
}

std::vector<SiblingCall> call_siblings(core::App& app, const std::vector<std::string>& origins, const std::string& method,
                                       const std::string& path, const Json& body) {
  // Sized up front so that each call writes only its own slot and the threads need no lock.
  std::vector<SiblingCall> out(origins.size());
  auto one = [&](size_t i) {
    try {
      out[i] = call_sibling(app, origins[i], method, path, body);
    } catch (const std::exception& e) {
      out[i] = SiblingCall{};
      out[i].state = "unreachable";
      out[i].error = e.what();
    }
  };
  // One thread per sibling (at most SITE_PRINTERS_MAX), so each call's deadline runs at once.
  std::vector<std::thread> threads;
  threads.reserve(origins.size());
  for (size_t i = 0; i < origins.size(); ++i) {
    try {
      threads.emplace_back(one, i);
    } catch (const std::exception&) {
      // When no thread can be started, the call is made on the caller's thread, so its slot is
      // still filled.
      one(i);
    }
  }
  // The threads hold references to `out` and the arguments, so none may outlive this function;
  // destroying a thread that is not joined would also end the program.
  for (auto& t : threads) t.join();
  return out;
}

// Returns the record without storing it; SiteState is left as it was.
Json probe_sibling(core::App& app, const std::string& origin) {
  return probe_record(origin, call_sibling(app, origin, "GET", "/api/site/status"));
}

// The body comes from another PC, so a value is copied only after its type is checked. "status",
// "name", "version" and "onyx_running" are always present, null when unknown; "unassigned_waiting"
// and "error" appear only when there is something to tell.
Json probe_record(const std::string& origin, const SiblingCall& c) {
  Json rec{{"url", origin}, {"state", c.state}, {"checked_at", util::now_utc_iso()}};
  // Status 0 means that no answer came and is shown as null.
  rec["status"] = c.status ? Json(c.status) : Json(nullptr);
  rec["name"] = c.identity.is_object() ? c.identity.at("name") : Json(nullptr);
  rec["version"] = nullptr;
  rec["onyx_running"] = nullptr;
  if (c.state == "ok" && c.body.is_object() && c.body.contains("self") && c.body.at("self").is_object()) {
    const Json& self = c.body.at("self");
    Json v = util::get_or(self, "version");
    // A version text longer than 40 bytes is ignored and stays null.
    if (v.is_string() && v.get<std::string>().size() <= 40) rec["version"] = v;
    Json onyx = util::get_or(self, "onyx_running");
    if (onyx.is_boolean()) rec["onyx_running"] = onyx;
    Json waiting = util::get_or(self, "unassigned_waiting");
    if (waiting.is_number_integer() && waiting.get<int64_t>() >= 0) rec["unassigned_waiting"] = waiting;
  }
  if (!c.error.empty()) rec["error"] = c.error;
  return rec;
}

void SiteState::put(const std::string& origin, Json record) {
  util::MutexLock lk(mu_);
  records_[origin] = std::move(record);
}

void SiteState::put_all(const std::vector<std::string>& origins, std::vector<Json> records) {
  util::MutexLock lk(mu_);
  // Stops at the shorter list; if an origin occurs twice, its later record wins.
  for (size_t i = 0; i < origins.size() && i < records.size(); ++i) records_[origins[i]] = std::move(records[i]);
}

// Hands out copies, so the caller can use them after the lock is released while the poller
// replaces the stored ones.
std::vector<Json> SiteState::get_all(const std::vector<std::string>& origins) const {
  std::vector<Json> out;
  out.reserve(origins.size());
  util::MutexLock lk(mu_);
  for (const auto& origin : origins) {
    auto it = records_.find(origin);
    out.push_back(it == records_.end() ? Json(nullptr) : it->second);
  }
  return out;
}

// An empty list clears all records.
void SiteState::keep_only(const std::vector<std::string>& origins) {
  util::MutexLock lk(mu_);
  for (auto it = records_.begin(); it != records_.end();)
    it = std::find(origins.begin(), origins.end(), it->first) == origins.end() ? records_.erase(it) : std::next(it);
}

namespace {

// The own site links and when they were read.
struct OwnLinks {
  explicit OwnLinks(core::App&) {}
  util::Mutex mu;
  std::vector<std::string> links TM_GUARDED_BY(mu);
  // Tells "never read" from "read and found none", so an empty result is cached too.
  bool filled TM_GUARDED_BY(mu) = false;
  double at TM_GUARDED_BY(mu) = 0;  // steady seconds: a jump of the PC's clock neither holds nor ends the age
};

std::vector<std::string> read_own_site_links(core::App& app) {
  const std::string primary = web::lan_ip_cached(app);
  std::vector<std::string> ips = web::address_ips(web::order_addresses_primary_first(web::lan_addresses(app), primary));
  // The primary address stands in when the address list gave nothing.
  if (ips.empty() && web::is_usable_lan_ip(primary)) ips.push_back(primary);
  std::vector<std::string> out;
  const int port = own_identity(app).port;
  for (const auto& ip : ips) {
    auto a = web::parse_ip_address(web::plain_address(ip));
    if (!a) continue;
    std::string host = a->version == 6 ? "[" + a->text() + "]" : a->text();
    std::string link = "http://" + host + ":" + std::to_string(port);
    if (std::find(out.begin(), out.end(), link) == out.end()) out.push_back(link);
  }
  return out;
}

}  // namespace

// The lock is released while the addresses are read, so a slow reading blocks nobody. Two callers
// may then both read, and the later one's result stays. With the default of 60, a reading finished
// at second 100 serves until just before 160; a `max_age_s` of 0 always reads anew.
std::vector<std::string> own_site_links(core::App& app, double max_age_s) {
  auto cache = app.service<OwnLinks>();
  {
    util::MutexLock lk(cache->mu);
    if (cache->filled && util::steady_seconds() - cache->at < max_age_s) return cache->links;
  }
  auto links = read_own_site_links(app);
  util::MutexLock lk(cache->mu);
  cache->links = links;
  cache->filled = true;
  cache->at = util::steady_seconds();
  return links;
}

// Entries that give no valid origin are skipped, so positions may differ from those in the
// setting. Duplicates are kept: the poller calls such an origin twice but holds one record for it.
std::vector<std::string> sibling_origins(core::App& app) {
  std::vector<std::string> out;
  Json list = app.settings.get("site_printers", Json::array());
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    std::string url = e.is_object() ? util::get_text(e, "url") : e.is_string() ? e.get<std::string>() : "";
    std::string err;
    if (auto o = sibling_origin(url, err)) out.push_back(*o);
  }
  return out;
}

void start_site_poller(core::App& app) {
  // A poller that was asked to stop does not count as running, so a new one can start while it
  // winds down.
  for (const auto& w : app.workers.snapshot())
    if (w->name() == "SitePoller" && w->started() && !w->stop_requested()) return;
  app.workers.spawn("SitePoller", [&app](core::Worker& w) {
    do {
      // Read again on each pass, so a changed setting takes effect without a restart of the
      // thread.
      auto origins = sibling_origins(app);
      auto state = app.service<SiteState>();
      // Done before the calls, so a removed sibling's record does not linger until they finish.
      state->keep_only(origins);
      auto calls = call_siblings(app, origins, "GET", "/api/site/status");
      // A stop cuts calls short and makes them look unreachable; leaving here keeps such results
      // out of SiteState.
      if (w.stop_requested()) return;
      std::vector<Json> records;
      records.reserve(origins.size());
      for (size_t i = 0; i < origins.size(); ++i) records.push_back(probe_record(origins[i], calls[i]));
      state->put_all(origins, std::move(records));
    } while (w.wait_for(SITE_POLL_INTERVAL_S));
  });
}

}  // namespace tollmark::site
