#include "net/site/siblings.hpp"

#include "core/app.hpp"
#include "net/site/site_identity.hpp"
#include "platform/http_client.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/lan_access.hpp"

namespace tollmark::net {

std::optional<std::string> sibling_origin(const std::string& text, std::string& error) {
  std::string t = util::trim(text);
  while (!t.empty() && t.back() == '/') t.pop_back();
  auto sep = t.find("://");
  if (sep == std::string::npos) {
    error = "not an http or https address";
    return std::nullopt;
  }
  auto u = platform::parse_http_url(t);
  if (!u) {
    error = t.find('@') != std::string::npos ? "an address with user info is not allowed" : "not an http or https address";
    return std::nullopt;
  }
  if (u->target != "/") {
    error = "give the PC's address only, without a path";
    return std::nullopt;
  }
  return u->origin();
}

bool sibling_host_allowed(core::App& app, const std::string& origin) {
  auto u = platform::parse_http_url(origin);
  if (!u) return false;
  auto addrs = platform::resolve_host(u->host);
  if (addrs.empty()) return false;
  for (const auto& a : addrs)
    if (!is_private_addr(app, a)) return false;
  return true;
}

SiblingCall call_sibling(core::App& app, const std::string& origin, const std::string& method, const std::string& path,
                         const Json& body) {
  SiblingCall out;
  if (!sibling_host_allowed(app, origin)) {
    out.state = "refused";
    out.error = "the address is not on this shop's network";
    return out;
  }
  platform::HttpCall call;
  call.method = method;
  call.url = origin + path;
  auto own = own_identity(app);
  call.headers.emplace("User-Agent", std::string("Quarvel/") + core::VERSION);
  call.headers.emplace(SITE_INSTANCE_HEADER, own.instance);
  call.headers.emplace(SITE_NAME_HEADER, web::url_encode(own.name));
  call.headers.emplace(SITE_PORT_HEADER, std::to_string(own.port));
  call.headers.emplace("Accept", "application/json");
  if (!body.is_null()) {
    call.body = body.dump();
    call.content_type = "application/json";
  }
  call.connect_timeout_s = SIBLING_CONNECT_TIMEOUT_S;
  call.read_timeout_s = SIBLING_READ_TIMEOUT_S;
  call.max_reply_bytes = SIBLING_REPLY_MAX_BYTES;
  auto reply = platform::http_call(call);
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
  out.body = util::lenient_parse(reply.body).value_or(Json(nullptr));
  return out;
}

Json probe_sibling(core::App& app, const std::string& origin) {
  auto c = call_sibling(app, origin, "GET", "/api/site/status");
  Json rec{{"url", origin}, {"state", c.state}, {"checked_at", util::now_utc_iso()}};
  rec["status"] = c.status ? Json(c.status) : Json(nullptr);
  rec["name"] = c.identity.is_object() ? c.identity["name"] : Json(nullptr);
  rec["version"] = nullptr;
  rec["onyx_running"] = nullptr;
  if (c.state == "ok" && c.body.is_object() && c.body.contains("self") && c.body["self"].is_object()) {
    const Json& self = c.body["self"];
    Json v = util::get_or(self, "version");
    if (v.is_string() && v.get<std::string>().size() <= 40) rec["version"] = v;
    Json onyx = util::get_or(self, "onyx_running");
    if (onyx.is_boolean()) rec["onyx_running"] = onyx;
  }
  if (!c.error.empty()) rec["error"] = c.error;
  return rec;
}

void SiteState::put(const std::string& origin, Json record) {
  std::lock_guard lk(mu_);
  records_[origin] = std::move(record);
}

Json SiteState::get(const std::string& origin) const {
  std::lock_guard lk(mu_);
  auto it = records_.find(origin);
  return it == records_.end() ? Json(nullptr) : it->second;
}

void SiteState::keep_only(const std::vector<std::string>& origins) {
  std::lock_guard lk(mu_);
  for (auto it = records_.begin(); it != records_.end();)
    it = std::find(origins.begin(), origins.end(), it->first) == origins.end() ? records_.erase(it) : std::next(it);
}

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
  for (const auto& w : app.workers.snapshot())
    if (w->name() == "SitePoller" && w->started() && !w->stop_requested()) return;
  app.workers.spawn("SitePoller", [&app](core::Worker& w) {
    do {
      auto origins = sibling_origins(app);
      auto state = app.service<SiteState>();
      state->keep_only(origins);
      for (const auto& o : origins) {
        if (w.stop_requested()) return;
        state->put(o, probe_sibling(app, o));
      }
    } while (w.wait_for(SITE_POLL_INTERVAL_S));
  });
}

}  // namespace tollmark::net
