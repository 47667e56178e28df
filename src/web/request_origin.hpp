#pragma once
// Where a request comes from. Safe from any thread.
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::web {

struct Request;

// True when the request carries a non-empty Cf-Connecting-Ip or X-Forwarded-For header.
bool request_forwarded(const Request& req);

// True when the request comes straight from this PC: its socket address is one of this PC's own
// and it carries no forwarding header.
bool request_from_this_pc(core::App& app, const Request& req);

// For what acts on the PC itself rather than on the program's own data: throws HttpError 403
// (err_this_pc_only) unless `request_from_this_pc`.
void require_this_pc(core::App& app, const Request& req);

// True when the access gate asks this caller for the remote-access code: its socket address is not
// private, or the request was forwarded.
bool request_is_remote(core::App& app, const Request& req);

}  // namespace tollmark::web
