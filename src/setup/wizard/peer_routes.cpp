// An older instance that may still run on this PC: finding it on the loopback port range, asking
// it to quit, and starting the uninstaller of an earlier install that the install search reports.
#include <cstdlib>

#include "core/app.hpp"
#include "core/outgoing_calls.hpp"
#include "core/user_agent.hpp"
#include "platform/http_client.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "setup/update_staging.hpp"
#include "setup/wizard/import_candidates.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "web/request_text.hpp"

namespace tollmark::setup {
namespace fs = std::filesystem;

namespace {

// Number of ports counted from the base up: with a base of 8000, close_peer accepts 8000 to 8009.
constexpr int PEER_SPAN = 10;
constexpr double PEER_CLOSE_DEADLINE_S = 10;          // the whole quit request to the older instance
constexpr double PEER_CLOSE_CONNECT_TIMEOUT_S = 5;
constexpr uint64_t PEER_CLOSE_REPLY_MAX_BYTES = 65536;
constexpr const char* FIRST_QUITTING_VERSION = "1.1.2";

// The first quitting version itself counts as supporting it. A version text that does not parse
// gives false.
bool supports_quit(const std::string& version) {
  auto peer = parse_version(version);
  auto first = parse_version(FIRST_QUITTING_VERSION);
  return peer && first && *peer >= *first;
}

// The port of the close request: a number (fraction cut) or a decimal text; 0 when unreadable.
long long body_port(const Json& body) {
  auto it = body.find("port");
  if (it == body.end()) return 0;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    // Converting NaN, an infinity or a value beyond the integer's range is undefined, so those are
    // turned into 0 first. 8080.9 gives 8080.
    return std::isfinite(d) && std::abs(d) < 1e15 ? static_cast<long long>(d) : 0;
  }
  if (it->is_string()) return util::parse_int(util::trim(it->get<std::string>())).value_or(0);
  return 0;
}

// Makes three separate lookups: the running peer, an uninstaller and a related service. The keys
// are filled with empty values up front, so the page gets the same set of keys whatever is found,
// and a failed peer search does not stop the other two.
core::Response peer_info(core::App& app, const ImportHooks& hooks) {
  Json out = {{"peer_port", nullptr},      {"peer_version", nullptr}, {"peer_supports_quit", false},
              {"wedged_port", nullptr},    {"uninstaller_path", ""},  {"service_name", nullptr}};
  try {
    if (hooks.find_peer) {
      PeerFound found = hooks.find_peer(peer_scan_base_port(), PEER_SPAN, app.serving_port.load());
      if (found.port) out["peer_port"] = *found.port;
      if (found.version) out["peer_version"] = *found.version;
      if (found.wedged_port) out["wedged_port"] = *found.wedged_port;
      if (found.version && !found.version->empty()) out["peer_supports_quit"] = supports_quit(*found.version);
    }
  } catch (const std::exception&) {
    // The reply keeps the empty peer fields.
  }
  try {
    // The first record with an uninstaller wins, in search order.
    for (const auto& c : find_previous_installs(app))
      if (c.value("has_uninstaller", false)) {
        out["uninstaller_path"] = c["uninstaller_path"];
        break;
      }
  } catch (const std::exception&) {
  }
  if (auto service = import_scan_related_service()) out["service_name"] = *service;
  return core::Response::json(out);
}

core::Response close_peer(core::App& app, core::Request& req) {
  const long long port = body_port(lenient_body(req));
  const int base = peer_scan_base_port();
  // The port is still a long long here, so a huge number is refused rather than narrowed into the
  // range. The own serving port is excluded because this instance would otherwise ask itself to
  // quit.
  if (port < base || port > base + PEER_SPAN - 1 || port == app.serving_port.load())
    return fail(400, web::tr(app, &req, "err_invalid_port"));
  platform::HttpCall call;
  call.method = "POST";
  call.url = "http://127.0.0.1:" + std::to_string(port) + "/api/quit";
  call.headers.emplace("User-Agent", core::user_agent(app));
  call.body = "{}";
  call.content_type = "application/json";
  call.deadline_s = PEER_CLOSE_DEADLINE_S;
  call.connect_timeout_s = PEER_CLOSE_CONNECT_TIMEOUT_S;
  // Reading may use the whole deadline, as a peer can be slow to answer, while a connection that
  // does not come about is given up after 5 seconds.
  call.read_timeout_s = PEER_CLOSE_DEADLINE_S;
  call.max_reply_bytes = PEER_CLOSE_REPLY_MAX_BYTES;
  call.calls = &core::outgoing_calls(app);
  const auto res = platform::http_call(call);
  if (!res.connected) return fail(502, util::replace_all(web::tr(app, &req, "err_could_not_reach_it"), "{error}", res.error));
  // Redirects count as success as well. The reply says that the peer took the request, not that it
  // has already ended.
  if (res.status >= 200 && res.status < 400) {
    log::info("Import: asked the instance on port " + std::to_string(port) + " to quit");
    return core::Response::json(Json{{"ok", true}});
  }
  // A 409 is passed on with its own message; any other refusal becomes a 502 that names the peer's
  // status code.
  if (res.status == 409) return fail(409, web::tr(app, &req, "err_old_quarvel_busy_finish_first"));
  return fail(502, util::replace_all(web::tr(app, &req, "err_old_quarvel_refused"), "{code}", std::to_string(res.status)));
}

// Starts a program only if the given path equals, character for character, an uninstaller path
// from a search made during this very request. The path in the body merely selects one of those.
core::Response launch_uninstaller(core::App& app, core::Request& req) {
  const Json body = lenient_body(req);
  auto it = body.find("path");
  const std::string path = it != body.end() && it->is_string() ? util::trim(it->get<std::string>()) : "";
  std::set<std::string> known;
  try {
    for (const auto& c : find_previous_installs(app))
      if (c.value("has_uninstaller", false)) known.insert(c["uninstaller_path"].get<std::string>());
  } catch (const std::exception&) {
    // A search that fails half way may have filled part of the set. Emptying it makes the request
    // end in the 400 below.
    known.clear();
  }
  if (path.empty() || !known.count(path)) return fail(400, web::tr(app, &req, "err_unknown_uninstaller"));
  if (!platform::spawn_detached({platform::local_path(path).string()}))
    return fail(500, "Could not start " + path);
  log::info("Import: started the uninstaller " + path);
  return core::Response::json(Json{{"ok", true}});
}

}  // namespace

// The environment variable is read on each call. Unset, blank or unreadable text falls back to the
// default port.
int peer_scan_base_port() {
  const char* v = std::getenv("QUARVEL_PEER_SCAN_PORT");
  auto n = util::parse_int(util::trim(v ? v : ""));
  return n ? static_cast<int>(*n) : core::DEFAULT_PORT;
}

std::optional<std::string> import_scan_related_service() {
  platform::RunOptions opt;
  opt.timeout_s = 10.0;
  // "state=" and "all" are separate arguments because sc expects a blank after the equals sign.
  // With "all", stopped services are listed too.
  auto r = platform::run_tool("sc", {"query", "state=", "all"}, opt);
  if (!r.ok()) return std::nullopt;
  // A CR LF pair becomes two line ends; the empty line between them fails the prefix test below
  // and does no harm.
  std::string text = util::replace_all(util::valid_utf8(r.out), "\r", "\n");
  for (const auto& raw : util::split(text, '\n')) {
    std::string line = util::trim(raw);
    if (!util::to_upper(line).starts_with("SERVICE_NAME:")) continue;
    std::string name = util::trim(line.substr(line.find(':') + 1));
    std::string low = util::to_lower(name);
    // The test looks for a part of the lower-cased name, and the first match in the order of the
    // listing is returned in its own spelling.
    if (low.find("tollmark") != std::string::npos || low.find("quarvel") != std::string::npos ||
        low.find("nssm") != std::string::npos)
      return name;
  }
  return std::nullopt;
}

// The handlers keep a reference to `app`, which must therefore outlive the handler map, and a copy
// of `hooks`.
void register_peer_routes(core::App& app, core::HandlerMap& handlers, ImportHooks hooks) {
  handlers["wizard_peer_info"] = [&app, hooks](core::Request&) { return peer_info(app, hooks); };
  handlers["wizard_close_peer"] = [&app](core::Request& req) { return close_peer(app, req); };
  handlers["wizard_launch_uninstaller"] = [&app](core::Request& req) { return launch_uninstaller(app, req); };
}

}  // namespace tollmark::setup
