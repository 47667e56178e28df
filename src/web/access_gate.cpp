/*
 * Decides for a request whether it may go on or is answered here. auth_gate() returns nullopt to
 * let it pass, or a response to send instead. It checks in a fixed order: open paths, the remote
 * code, hidden paths, then whether setup is done. A remote browser proves itself once with the
 * code, and from then on its session carries the grant. The refusal page posts the typed code back
 * to the address asked for, where the same gate reads it.
 */
#include "web/access_gate.hpp"

#include <algorithm>
#include <array>

#include "core/app.hpp"
#include "core/http.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "web/lan_callers.hpp"
#include "web/language_choice.hpp"
#include "web/modes.hpp"
#include "web/request_origin.hpp"
#include "web/request_text.hpp"
#include "web/session.hpp"

namespace tollmark::web {
namespace {

// Paths that stay reachable while no "onyx_root" is set. They are compared whole, so a new setup
// endpoint needs its own entry or it is redirected to the wizard.
constexpr std::array<std::string_view, 22> SETUP_ALLOW_LIST = {
    "/wizard", "/api/wizard/save", "/api/wizard/folder-info", "/api/wizard/detect", "/api/wizard/peer-info",
    "/api/wizard/close-peer", "/api/wizard/launch-uninstaller", "/api/wizard/import-candidate-check",
    "/api/wizard/import", "/api/wizard/check-onyx-folder", "/api/available-resolutions", "/api/browse-folders",
    "/api/folders/connect", "/api/folders/check", "/api/download-seeds", "/api/language", "/api/languages",
    "/api/translations", "/api/usage", "/api/report-problem", "/api/legal/eula", "/api/legal/third-party"};

constexpr std::array<std::string_view, 8> WIZARD_CONTINUE_LIST = {
    "/wizard", "/api/available-resolutions", "/api/folders/connect", "/api/download-seeds",
    "/api/create-media", "/api/wizard/finish", "/api/folders/check", "/api/browse-folders"};


// The code a remote browser brings: the query parameter "ra", else the form field "ra" of a POST.
std::string code_of(const core::Request& req, bool& from_form) {
  from_form = false;
  std::string ra = req.query_arg("ra");
  // The query wins over the form, and the form is looked at for a POST alone.
  if (!ra.empty() || req.method != "POST") return ra;
  if (auto it = req.form.find("ra"); it != req.form.end()) {
    from_form = true;
    return it->second;
  }
  // When the parsed form holds no code, a URL-encoded body is parsed here instead.
  if (util::to_lower(req.header("Content-Type")).find("application/x-www-form-urlencoded") != std::string::npos) {
    auto fields = core::parse_query(req.body);
    if (auto it = fields.find("ra"); it != fields.end()) {
      from_form = true;
      return it->second;
    }
  }
  return {};
}

// A grant holds only for the code it was made with: the session keeps a digest of that code, so a
// rotated code ends the sessions granted with the old one.
std::string code_digest(const std::string& code) { return util::sha256_hex(code).substr(0, 32); }

// Needs the flag and the digest together. An empty token means no valid grant, and a digest that
// is missing or not a string counts as none.
bool session_grant_valid(const core::Request& req, const std::string& token) {
  if (token.empty() || !session_flag(req, "ra_ok")) return false;
  auto it = req.session.find("ra_code");
  return it != req.session.end() && it->is_string() && same_secret(it->get<std::string>(), code_digest(token));
}

// A script gets JSON with a fixed code it can test, a browser the page with the code form; both
// carry status 401.
core::Response remote_refusal(core::App& app, const core::Request& req) {
  if (req.is_api())
    return core::Response::json(
        Json{{"error", tr(app, &req, "err_remote_qr_required")}, {"code", "remote_qr_required"}}, 401);
  return core::Response::html(render_remote_gate_page(app, req), 401);
}

}  // namespace

// These paths skip the remote check, so parent steps and backslashes are refused before the prefix
// test: a path may begin with the prefix and still climb out of it.
bool is_public_icon_path(std::string_view path, std::string_view method) {
  if (method != "GET" && method != "HEAD") return false;
  if (path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  return path == "/favicon.ico" || path.starts_with(PUBLIC_ICON_PREFIX);
}

bool is_autoprep_path(std::string_view path) {
  return path == "/autoprep" || path.starts_with("/autoprep/") || path.starts_with("/api/autoprep");
}

bool in_setup_allow_list(std::string_view path) {
  return std::find(SETUP_ALLOW_LIST.begin(), SETUP_ALLOW_LIST.end(), path) != SETUP_ALLOW_LIST.end();
}

bool in_wizard_continue_list(std::string_view path) {
  return std::find(WIZARD_CONTINUE_LIST.begin(), WIZARD_CONTINUE_LIST.end(), path) != WIZARD_CONTINUE_LIST.end();
}

// The name is decoded before it is compared, so an escaped spelling such as "r%61" is dropped too.
// Kept parts stay encoded as they came, and empty ones vanish: "ra=abc&x=1&&y=2" becomes
// "x=1&y=2".
std::string query_without_ra(const std::string& query_string) {
  std::vector<std::string> kept;
  for (const auto& part : util::split(query_string, '&')) {
    if (part.empty()) continue;
    std::string name = core::url_decode(part.substr(0, part.find('=')), true);
    if (name != "ra") kept.push_back(part);
  }
  return util::join(kept, "&");
}

// The order of the checks matters. The remote check comes before the setup and development-mode
// exits, so neither lets a remote caller in without the code. With no token configured, no code
// matches and no grant holds, so each remote request that gets this far is refused.
std::optional<core::Response> auth_gate(core::App& app, core::Request& req) {
  const std::string& path = req.path;
  if (path == "/api/ping") return std::nullopt;
  if (is_public_icon_path(path, req.method)) return std::nullopt;
  if (path.starts_with(AUTOPREP_BRAND_PREFIX)) return std::nullopt;

  if (request_is_remote(app, req)) {
    bool from_form = false;
    const std::string ra = code_of(req, from_form);
    const std::string token = app.settings.get_text("remote_access_token");
    // Read before the session is changed below, so that the caller is noted with the grant it
    // arrived with and not the one it is about to get. Callers that are then refused are noted
    // too.
    const bool held = session_grant_valid(req, token);
    web::lan_note_gate_caller(app, req.remote_addr, ra, held);
    bool granted_now = false;
    if (!ra.empty() && !token.empty() && same_secret(ra, token)) {
      // session_grant_valid() asks for both entries on later requests. The session keeps the
      // digest, not the code itself.
      req.session["ra_ok"] = true;
      req.session["ra_code"] = code_digest(token);
      make_session_permanent(req);
      granted_now = true;
    }
    if (!granted_now && !held) return remote_refusal(app, req);
    // A page opened with the code moves on to its address without it, so the code does not stay in
    // the address bar or the browser history.
    if (granted_now && !req.is_api() && (from_form || req.method == "GET" || req.method == "HEAD")) {
      std::string rest = query_without_ra(req.query_string);
      // 303 makes the browser fetch the address with GET after a posted form. A POST with the code
      // in its query is not redirected, as its body would be lost, and goes on to its handler.
      return core::Response::redirect(core::local_redirect_target(core::encode_path(path) + (rest.empty() ? "" : "?" + rest)),
                                from_form ? 303 : 302);
    }
  }

  // Answered as if the paths did not exist. A remote caller without a grant has already had the
  // 401.
  if (path.starts_with("/lab") || path.starts_with("/api/lab")) {
    if (req.is_api())
      return core::Response::json(Json{{"error", tr(app, &req, "err_not_found")}, {"code", "not_found"}}, 404);
    throw core::HttpError(404, "Not Found");
  }

  // Skips just the setup redirect below.
  if (is_autoprep_dev_mode(app)) return std::nullopt;

  // A folder setting of blanks counts as unset. "/wizard" is itself in the allow list, so the
  // redirect does not loop.
  if (util::trim(app.settings.get_text("onyx_root")).empty()) {
    if (in_setup_allow_list(path) || is_autoprep_path(path) || path.starts_with("/static/")) return std::nullopt;
    return core::Response::redirect("/wizard", 302);
  }
  // A wizard run in progress (its save step set the flag) may still use its own paths; every other
  // path is open as well once setup is finished.
  return std::nullopt;
}

// Translated texts, language and address are all escaped before they go into the markup. The input
// must keep the name "ra", which code_of() looks for.
std::string render_remote_gate_page(core::App& app, const core::Request& req) {
  const std::string lang = effective_language(app, "", &req);
  auto text = [&](const char* key) { return html_esc(tr(app, &req, key)); };
  // The code is posted back to the address asked for, which must stay on this server.
  const std::string rest = query_without_ra(req.query_string);
  // An old code is taken out of the address because code_of() prefers the query: left there, a
  // wrong one would override the code just typed.
  std::string action = html_esc(core::local_redirect_target(core::encode_path(req.path) + (rest.empty() ? "" : "?" + rest)));
  return "<!DOCTYPE html>\n<html lang=\"" + html_esc(lang) +
         "\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         text("gate_title") +
         "</title>\n<link rel=\"stylesheet\" href=\"/static/app.css\">\n</head>\n"
         "<body class=\"gate-page\">\n<main class=\"card gate-card\">\n"
         "<img src=\"/static/icons/favicon-192.png\" width=\"48\" height=\"48\" alt=\"\">\n<h1>" +
         text("gate_heading") + "</h1>\n<p>" + text("gate_body") +
         "</p>\n<form method=\"post\" action=\"" + action +
         "\" autocomplete=\"off\">\n<label for=\"ra\">" + text("gate_code_label") +
         "</label>\n<input id=\"ra\" name=\"ra\" type=\"password\" required>\n<button type=\"submit\">" +
         text("gate_submit") + "</button>\n</form>\n</main>\n</body>\n</html>\n";
}

}  // namespace tollmark::web
