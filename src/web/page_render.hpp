#pragma once
// Pages are templates read once at start (app.pages); every request gets a copy with its run-time
// data put in at fixed markers: the usage flag and the switched-on development features before the
// first "</head>", the i18n script at "<!--I18N-->" (else before "</head>", else before "</body>"),
// and on the main page the onboarding state.
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
}  // namespace tollmark::core

namespace tollmark::web {

std::string render_page(core::App& app, const core::Request* req, std::string html);
std::string render_dashboard(core::App& app, const core::Request* req, std::string html);

// The translation payload as script-safe JSON ("</" written as "<\/", other characters as themselves).
std::string payload_script_text(core::App& app, const core::Request* req);

// The template text of `name` from app.pages; throws when it was not loaded.
const std::string& page_template(const core::App& app, const std::string& name);

}  // namespace tollmark::web
