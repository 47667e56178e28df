#pragma once
// The answers of errors: a translated JSON {"error": ...} under /api/, the standard status page for
// HTTP errors elsewhere, and the friendly 500 page for failures nobody handled.
#include <exception>
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
struct Response;
struct HttpError;
}  // namespace tollmark::core

namespace tollmark::web {

core::Response render_http_error(core::App& app, core::Request& req, const core::HttpError& e);
core::Response friendly_500(core::App& app, core::Request& req);
// The small status page of an HTTP error ("404 Not Found" and its sentence).
std::string standard_error_page(int status, const std::string& message);

// Installs both renderers on app.router.
void install_error_renderers(core::App& app);

}  // namespace tollmark::web
