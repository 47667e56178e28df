#pragma once
// The page routes of the web core and the page routes of other subsystems that only render their
// template: /, /next, /jobs, /jobs-next, /versions, /prepare, /queue, /report, /favicon.ico,
// /wizard, /network/sheet and /job/<id>.
#include <string>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {

// A 302 to `target` with the request's query string (bad UTF-8 replaced).
core::Response redirect_keeping_query(const core::Request& req, const std::string& target);

void register_page_routes(core::App& app, core::HandlerMap& handlers);

// Every handler of this folder's web core (pages, translations, notices, AutoPrep).
void register_webcore_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::web
