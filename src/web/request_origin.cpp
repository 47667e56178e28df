/*
 * Sorts callers by forwarding headers, Host and socket address, and answers 403 to what only this
 * PC may do. The header and Host tests feed both the this-PC and the remote check, so a LAN device
 * can be neither.
 */
#include "web/request_origin.hpp"

#include "core/app.hpp"
#include "core/http.hpp"
#include "util/text.hpp"
#include "web/host_gate.hpp"
#include "web/lan_access.hpp"

namespace tollmark::web {

bool request_forwarded(const core::Request& req) {
  return !util::trim(req.header("Cf-Connecting-Ip")).empty() || !util::trim(req.header("X-Forwarded-For")).empty();
}

bool request_to_external_name(core::App& app, const core::Request& req) {
  const std::string external = host_external(app);
  if (external.empty() || external == "localhost") return false;
  if (auto ip = parse_ip_address(external); ip && (is_loopback_v4(*ip) || (ip->version == 6 && ip->value == 1)))
    return false;
  return host_name_of(req.header("Host")).first == external;
}

bool request_from_this_pc(core::App& app, const core::Request& req) {
  // These come before the address test because a tunnel running on this PC connects from the PC's
  // own address.
  if (request_forwarded(req) || request_to_external_name(app, req)) return false;
  return web::lan_is_this_pc(app, req.remote_addr);
}

void require_this_pc(core::App& app, const core::Request& req) {
  if (!request_from_this_pc(app, req)) throw core::HttpError(403, "err_this_pc_only");
}

void refuse_setting_from_elsewhere(const std::string& key) {
  throw core::HttpError(403, "err_set_on_this_pc", "set_on_this_pc", Json{{"key", key}});
}

void require_this_pc_for_setting(core::App& app, const core::Request& req, const std::string& key) {
  if (!request_from_this_pc(app, req)) refuse_setting_from_elsewhere(key);
}

bool request_is_remote(core::App& app, const core::Request& req) {
  return request_forwarded(req) || request_to_external_name(app, req) || !web::is_private_addr(app, req.remote_addr);
}

}  // namespace tollmark::web
