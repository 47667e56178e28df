#include "net/lan/lan_routes.hpp"

#include <openssl/rand.h>

#include <filesystem>

#include "core/app.hpp"
#include "core/http.hpp"
#include "core/request_body.hpp"
#include "core/settings_save.hpp"
#include "net/lan/firewall.hpp"
#include "net/lan/qr.hpp"
#include "net/lan/snapshot.hpp"
#include "platform/lan_tools.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/lan_access.hpp"
#include "web/lan_callers.hpp"
#include "web/request_origin.hpp"
#include "web/request_text.hpp"

namespace tollmark::net::lan {
namespace {

using core::Request;
using core::Response;

constexpr size_t EXTERNAL_URL_MAX_CHARS = 300;

std::string new_code() {
  unsigned char raw[18];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no secure random bytes for the remote-access code");
  return util::base64url_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

std::string port_text(core::App& app) { return std::to_string(app.serving_port.load()); }

std::pair<std::string, std::string> remote_urls(core::App& app) {
  const std::string code = ensure_remote_token(app);
  const std::string lan = "http://" + web::lan_ip(app) + ":" + port_text(app) + "/?ra=" + code;
  std::string ext = app.settings.get_text("remote_external_url");
  std::string wan;
  if (!ext.empty()) {
    while (!ext.empty() && ext.back() == '/') ext.pop_back();
    wan = ext + "/?ra=" + code;
  }
  return {lan, wan};
}

// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
  size_t count = 0, i = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
    ++i;
  }
  return s.substr(0, i);
}

// The request body as an object: no body, not JSON, or a false-like value count as {}.
Json body_object(const Request& req) {
  auto j = req.json();
  if (!j) return Json::object();
  const Json& v = *j;
  if (v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0) ||
      (v.is_string() && v.get<std::string>().empty()) || ((v.is_array() || v.is_object()) && v.empty()))
    return Json::object();
  return v;
}

Response png(const std::string& bytes) {
  if (bytes.empty()) return Response::text("The link is too long for a QR code", "text/plain; charset=utf-8", 500);
  return Response::text(bytes, "image/png");
}

Response api_remote_access(core::App& app, Request&) {
  auto [lan, wan] = remote_urls(app);
  return Response::json(Json{{"lan_url", lan},
                             {"wan_url", wan},
                             {"external_override", app.settings.get_text("remote_external_url")},
                             {"qr_available", true}});
}

Response api_remote_access_action(core::App& app, Request& req) {
  Json body = body_object(req);
  std::string action = body.is_object() && body.contains("action") && body["action"].is_string()
                           ? body["action"].get<std::string>()
                           : "";
  if (action == "rotate-token") {
    const std::string code = new_code();
    core::change_and_save_settings(app, [&](Json& doc) { doc["remote_access_token"] = code; });
    return Response::json(Json{{"ok", true}});
  }
  if (action == "set-external-url") {
    // The external name is one the host gate lets through and the access gate takes for an outside
    // caller: a device of the LAN may not choose it.
    web::require_this_pc_for_setting(app, req, "remote_external_url");
    // Text, or none (which clears it): another kind of value is no address.
    const Json& u = body.contains("url") ? body["url"] : Json();
    if (!u.is_string() && !u.is_null()) core::refuse_field("url");
    const std::string url = u.is_string() ? u.get<std::string>() : "";
    const std::string kept = first_chars(util::trim(url), EXTERNAL_URL_MAX_CHARS);
    core::change_and_save_settings(app, [&](Json& doc) { doc["remote_external_url"] = kept; });
    return Response::json(Json{{"ok", true}});
  }
  return Response::json(Json{{"error", web::tr(app, &req, "err_unknown_action")}, {"code", "unknown_action"}}, 400);
}

Response api_remote_access_qr(core::App& app, Request& req) {
  auto [lan, wan] = remote_urls(app);
  const std::string url = req.query_arg("which") == "wan" ? wan : lan;
  if (url.empty()) return Response::text("Not available", "text/plain; charset=utf-8", 404);
  return png(qr_png(url));
}

Response api_lan(core::App& app, Request&) {
  Json addrs = web::order_addresses_primary_first(web::lan_addresses(app), web::lan_ip_cached(app));
  const auto machine_ips = web::address_ips(addrs);
  for (auto& a : addrs) {
    const std::string ip = a.is_object() && a.contains("ip") && a["ip"].is_string() ? a["ip"].get<std::string>() : "";
    a["public"] = !web::is_rfc1918_or_cgnat(ip);
    a["fix_scope"] = fix_scope(app, ip, machine_ips, std::vector<std::string>{}).first;
  }
  return Response::json(Json{{"addresses", addrs},
                             {"port", app.serving_port.load()},
                             {"hostname_local", hostname_local()},
                             {"firewall", "checking"}});
}

Response api_lan_firewall(core::App& app, Request& req) {
  const std::string ip = util::trim(req.query_arg("ip"));
  const std::string f = req.query_arg("fresh");
  auto v = firewall_status_full(app, ip, f == "1" || f == "true");
  Json reply{{"ip", ip}, {"firewall", v.status}, {"firewall_detail", v.detail}, {"firewall_uncovered", v.uncovered}};
  // The detail as a translation key with its values, so that the page words it in its language.
  if (!v.reason.empty()) reply["firewall_reason"] = Json{{"key", v.reason}, {"vars", v.reason_vars}};
  return Response::json(reply);
}

Response api_lan_qr(core::App& app, Request& req) {
  const std::string url = req.query_arg("url");
  const std::string port = port_text(app);
  std::vector<std::string> valid;
  for (const auto& ip : web::address_ips(web::lan_addresses(app))) valid.push_back("http://" + ip + ":" + port + "/");
  bool ok = std::find(valid.begin(), valid.end(), url) != valid.end();
  if (!ok) {
    auto sep = url.find("?reach=");
    if (sep != std::string::npos) {
      const std::string base = url.substr(0, sep), token = url.substr(sep + 7);
      ok = std::find(valid.begin(), valid.end(), base) != valid.end() && web::lan_reach_valid(app, token);
    }
  }
  if (!ok)
    return Response::json(
        Json{{"error", web::tr(app, &req, "err_not_machines_lan_address")}, {"code", "not_machines_lan_address"}}, 400);
  return png(qr_png(url));
}

Response api_lan_fix(core::App& app, Request& req) {
  std::string ip;
  auto parsed = req.json();
  const Json body = parsed && !parsed->is_null() ? *parsed : Json::object();
  if (!body.is_object()) throw core::HttpError(400, "err_lan_fix_invalid");
  const Json v = body.value("ip", Json());
  if (v.is_string()) ip = util::trim(v.get<std::string>());
  else if (!(v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0)))
    throw core::HttpError(400, "err_invalid_field", "", Json{{"field", "ip"}});
  const auto machine_ips = web::address_ips(web::lan_addresses(app));
  // Only one of this PC's own LAN addresses may choose the rule's scope.
  if (!ip.empty() && std::find(machine_ips.begin(), machine_ips.end(), ip) == machine_ips.end())
    return Response::json(
        Json{{"error", web::tr(app, &req, "err_not_machines_lan_address")}, {"code", "not_machines_lan_address"}}, 400);
  try {
    auto [scope, name] = fix_scope(app, ip, machine_ips);
    log::info("LAN firewall fix requested for " + (ip.empty() ? std::string("all") : ip) + " -> remoteip=" + scope);
    const std::string err = platform::shell_execute_runas("cmd.exe", firewall_fix_cmd(app, program_path(), ip, machine_ips));
    if (!err.empty()) throw std::runtime_error(err);
    return Response::json(Json{{"ok", true}, {"note", "uac"}});
  } catch (const std::exception& e) {
    log::error(std::string("LAN firewall fix could not be launched: ") + e.what());
    return Response::json(Json{{"ok", false}, {"error", e.what()}, {"code", "not_launched"}}, 500);
  }
}

Response api_lan_reach(core::App& app, Request& req) {
  if (req.method == "POST") return Response::json(Json{{"token", web::lan_reach_new(app)}, {"expires_in", int(web::LAN_REACH_TTL)}});
  Json state = web::lan_reach_state(app, req.query_arg("token"));
  Json refused = web::lan_refused_list(app);
  state["refused"] = refused;
  state["refused_text"] = web::lan_refused_text(refused);
  return Response::json(state);
}

std::string mac_for_iface(const Json& data, const std::string& iface) {
  if (iface.empty() || !data.is_object() || data.empty()) return {};
  for (const auto& a : web::as_list(data.contains("adapters") ? data["adapters"] : Json())) {
    if (!a.is_object()) continue;
    const std::string name = a.contains("Name") && a["Name"].is_string() ? a["Name"].get<std::string>() : "";
    if (web::iface_matches(iface, name))
      return a.contains("MacAddress") && a["MacAddress"].is_string() ? a["MacAddress"].get<std::string>() : "";
  }
  return {};
}

Response api_lan_details(core::App& app, Request& req) {
  const std::string ip = util::trim(req.query_arg("ip"));
  Json addrs = web::order_addresses_primary_first(web::lan_addresses(app), web::lan_ip_cached(app));
  const auto ips = web::address_ips(addrs);
  std::string primary;
  if (!ip.empty() && std::find(ips.begin(), ips.end(), ip) != ips.end()) primary = ip;
  else if (!ips.empty()) primary = ips.front();
  std::string iface;
  bool found = false;
  for (size_t i = 0; i < addrs.size(); ++i) {
    addrs[i]["is_primary"] = ips[i] == primary;
    if (!found && ips[i] == primary) {
      iface = addrs[i].contains("iface") && addrs[i]["iface"].is_string() ? addrs[i]["iface"].get<std::string>() : "";
      found = true;
    }
  }
  std::string summary, mac;
  auto data = lan_details_snapshot(app);
  if (data && !data->empty()) {
    summary = firewall_rule_summary(*data, program_path());
    mac = mac_for_iface(*data, iface);
  }
  Json refused = web::lan_refused_list(app);
  return Response::json(Json{{"hostname", platform::host_name()},
                             {"hostname_local", hostname_local()},
                             {"port", app.serving_port.load()},
                             {"addresses", addrs},
                             {"primary_ip", primary},
                             {"firewall_rule_name", LAN_FIREWALL_RULE_NAME},
                             {"firewall_rule_summary", summary},
                             {"mac", mac},
                             {"refused", refused},
                             {"refused_text", web::lan_refused_text(web::lan_refused_list(app))},
                             {"allowed_ranges", configured_ranges(app)},
                             // The program by its file name: its folder is no caller's to see.
                             {"program", std::filesystem::path(program_path()).filename().string()},
                             {"app", "Quarvel"},
                             {"version", core::VERSION}});
}

}  // namespace

std::string ensure_remote_token(core::App& app) {
  std::string code = app.settings.get_text("remote_access_token");
  if (!code.empty()) return code;  // saved when it was made
  core::change_and_save_settings(app, [&](Json& doc) {
    auto it = doc.find("remote_access_token");
    if (it != doc.end() && it->is_string() && !it->get<std::string>().empty()) {
      code = it->get<std::string>();
      return;
    }
    code = new_code();
    doc["remote_access_token"] = code;
  });
  return code;
}

std::string hostname_local() {
  std::string name = platform::host_name();
  if (util::to_lower(name).ends_with(".local")) name.resize(name.size() - 6);
  return name + ".local";
}

void register_lan_handlers(core::App& app, core::HandlerMap& handlers) {
  auto add = [&](const char* name, Response (*fn)(core::App&, Request&)) {
    handlers[name] = [&app, fn](Request& req) { return fn(app, req); };
  };
  add("api_remote_access", api_remote_access);
  add("api_remote_access_action", api_remote_access_action);
  add("api_remote_access_qr", api_remote_access_qr);
  add("api_lan", api_lan);
  add("api_lan_firewall", api_lan_firewall);
  add("api_lan_fix", api_lan_fix);
  add("api_lan_qr", api_lan_qr);
  add("api_lan_reach", api_lan_reach);
  add("api_lan_details", api_lan_details);
}

}  // namespace tollmark::net::lan
