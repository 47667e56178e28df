// The agreement and the notices of outside software, as the front end reads them, and the
// acceptance of the current agreement.
#include "core/app.hpp"
#include "setup/wizard/legal_texts.hpp"
#include "core/settings_save.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/page_render.hpp"
#include "web/request_text.hpp"

namespace tollmark::setup {

namespace {

// The Notices page the agreement points to: the outside software the program is built with, each
// with its version, its licence's name, its address and its own notice text.
std::string notices_page(core::App& app, const core::Request& req) {
  const std::string path = resolve_bundled_file(app, "THIRD-PARTY-NOTICES");
  // The file is looked up and parsed anew for each request. An empty path gives an empty list,
  // which ends in the error notice below.
  const auto components = path.empty() ? std::vector<NoticeComponent>{} : parse_third_party_notices(app.files(), path);
  // Translated texts are put straight into the markup, so they are escaped here once for all their
  // uses.
  auto tr = [&](const char* key) { return util::html_escape(web::tr(app, &req, key)); };
  std::string rows;
  for (const auto& c : components) {
    const std::string url = util::html_escape(c.url);
    // The prefix test uses the raw address, the output the escaped one. Only http and https
    // addresses become links; another value, such as "see the source archive", is shown as plain
    // text.
    rows += "<tr><td>" + util::html_escape(c.name) + "</td><td>" + util::html_escape(c.version) + "</td><td>" +
            util::html_escape(c.license) + "</td><td>" +
            (c.url.rfind("https://", 0) == 0 || c.url.rfind("http://", 0) == 0
                 ? "<a href=\"" + url + "\" rel=\"noopener\">" + url + "</a>"
                 : url) +
            "</td></tr>\n";
    // The notice text gets a second row across the four columns, folded until opened. A component
    // without text has no such row.
    if (!c.text.empty())
      rows += "<tr class=\"notice-text\"><td colspan=\"4\"><details><summary>" + tr("notices_text") +
              "</summary><pre>" + util::html_escape(c.text) + "</pre></details></td></tr>\n";
  }
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + tr("notices_title") +
      "</title>\n<link rel=\"stylesheet\" href=\"/static/app.css\">\n</head>\n<body>\n"
      "<nav id=\"tm-nav\" class=\"topnav\"></nav>\n<main>\n<h1>" + tr("notices_heading") + "</h1>\n<p class=\"muted\">" +
      tr("notices_intro") + "</p>\n";
  // Covers both a file that was not found and one in which the parser found no components.
  if (components.empty()) {
    html += "<p class=\"notice notice-error\">" + tr("notices_missing") + "</p>\n";
  } else {
    html += "<table class=\"data\" id=\"notices\"><thead><tr><th>" + tr("notices_col_name") + "</th><th>" +
            tr("notices_col_version") + "</th><th>" + tr("notices_col_licence") + "</th><th>" + tr("notices_col_address") +
            "</th></tr></thead>\n<tbody>\n" + rows + "</tbody></table>\n";
  }
  // The scripts run in order, so data-ready is set only after tm-common.js has been loaded and run
  // or has failed to load.
  html += "</main>\n<script src=\"/static/tm-common.js\"></script>\n"
          "<script>document.body.setAttribute(\"data-ready\", \"1\");</script>\n</body>\n</html>\n";
  return web::render_page(app, &req, std::move(html));
}

}  // namespace

// The handlers keep a reference to app, so it must outlive the handler map.
void register_legal_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_legal_eula"] = [&app](core::Request&) {
    std::string path = resolve_bundled_file(app, "EULA.txt");
    // Without the file the answer is still a success, with version and text both empty; acceptance
    // below refuses that case with 400.
    auto [version, text] = path.empty() ? std::pair<std::string, std::string>{} : parse_eula(app.files(), path);
    return core::Response::json(Json{{"version", version}, {"text", text}});
  };
  handlers["api_legal_accept"] = [&app](core::Request& req) {
    // The version comes from the bundled agreement, not from the request, so a caller cannot
    // record acceptance of another one.
    const std::string version = bundled_eula_version(app);
    if (version.empty())
      return core::Response::json(Json{{"error", web::tr(app, &req, "err_eula_missing")}, {"code", "eula_missing"}},
                                  400);
    // Version and day are set in one change, so they are saved together. If the save throws, no ok
    // answer is sent.
    core::change_and_save_settings(app, [&](Json& cfg) {
      cfg["eula_accepted_version"] = version;
      // The first ten characters of an ISO time are its date, YYYY-MM-DD. It is the UTC day, which
      // near midnight can differ from the local one.
      cfg["eula_accepted_at"] = util::now_utc_iso().substr(0, 10);
    });
    return core::Response::json(Json{{"ok", true}, {"version", version}});
  };
  handlers["api_legal_third_party"] = [&app](core::Request&) {
    std::string path = resolve_bundled_file(app, "THIRD-PARTY-NOTICES");
    Json components = Json::array();
    if (!path.empty())
      for (const auto& c : parse_third_party_notices(app.files(), path)) components.push_back(to_json(c));
    // When the file is not found this answers with count 0 and an empty list, not with an error.
    return core::Response::json(Json{{"count", components.size()}, {"components", components}});
  };
  handlers["notices_page"] = [&app](core::Request& req) { return core::Response::html(notices_page(app, req)); };
}

}  // namespace tollmark::setup
