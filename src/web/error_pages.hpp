#pragma once
// The answers of errors: a translated JSON {"error": ...} under /api/, the standard status page for
// HTTP errors elsewhere, and the friendly 500 page for failures nobody handled.
#include <exception>
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::web {

struct Request;
struct Response;
struct HttpError;

Response render_http_error(core::App& app, Request& req, const HttpError& e);
Response friendly_500(core::App& app, Request& req);
// The small status page of an HTTP error ("404 Not Found" and its sentence).
std::string standard_error_page(int status, const std::string& message);

// Installs both renderers on app.router.
void install_error_renderers(core::App& app);

}  // namespace tollmark::web
