#pragma once
// The access gate: the remote-access code for callers from outside the local network, the lab
// paths and the setup gate that keeps everything but the wizard closed until setup is done.
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
struct Response;
}  // namespace tollmark::core

namespace tollmark::web {

constexpr const char* PUBLIC_ICON_PREFIX = "/static/icons/";
constexpr const char* AUTOPREP_BRAND_PREFIX = "/autoprep/assets/assets/quarvel/";

// GET or HEAD of "/favicon.ico" or a file under /static/icons/, without ".." or a backslash.
bool is_public_icon_path(std::string_view path, std::string_view method);
// "/autoprep", "/autoprep/..." or anything beginning with "/api/autoprep".
bool is_autoprep_path(std::string_view path);
// The exact paths that stay open while setup is unfinished.
bool in_setup_allow_list(std::string_view path);
// The paths a wizard run still uses after setup is finished.
bool in_wizard_continue_list(std::string_view path);

// Nothing to let the request go on, or the gate's answer.
std::optional<core::Response> auth_gate(core::App& app, core::Request& req);

// The page that asks a remote browser for the code (status 401), in the request's language.
std::string render_remote_gate_page(core::App& app, const core::Request& req);

// The query string without its "ra" parameters.
std::string query_without_ra(const std::string& query_string);

}  // namespace tollmark::web
