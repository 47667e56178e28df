#pragma once
// Where a request comes from. Safe from any thread.
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
}  // namespace tollmark::core

namespace tollmark::web {

// True when the request carries a non-empty Cf-Connecting-Ip or X-Forwarded-For header.
bool request_forwarded(const core::Request& req);

// True when the request is addressed (its Host) to the external remote-access name, unless that name
// is this PC's loopback: whatever its socket address, it came by that name (a tunnel, a forwarded
// port, or a page of that name in this PC's own browser), so it is an outside caller.
bool request_to_external_name(core::App& app, const core::Request& req);

// True when the request comes straight from this PC: its socket address is one of this PC's own,
// it carries no forwarding header and it is not addressed to the external name.
bool request_from_this_pc(core::App& app, const core::Request& req);

// For what acts on the PC itself rather than on the program's own data: throws HttpError 403
// (err_this_pc_only) unless `request_from_this_pc`.
void require_this_pc(core::App& app, const core::Request& req);

// For a setting that chooses a folder or program of this PC (named `key`): throws HttpError 403
// (err_set_on_this_pc, code set_on_this_pc, field key) unless `request_from_this_pc`.
void require_this_pc_for_setting(core::App& app, const core::Request& req, const std::string& key);
// That refusal, for a route that has decided it itself.
[[noreturn]] void refuse_setting_from_elsewhere(const std::string& key);

// True when the access gate asks this caller for the remote-access code: its socket address is not
// private, the request was forwarded, or it is addressed to the external name.
bool request_is_remote(core::App& app, const core::Request& req);

}  // namespace tollmark::web
