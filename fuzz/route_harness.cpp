/*
 * Builds requests by hand and dispatches them through the program's own router, so an input meets
 * the registered routes without a connection. One app, made on first use over a scratch folder
 * tree, serves every input, and its settings are the state that one input could pass to the next.
 * A caller therefore runs reset() before call(), and then holds saved(), the settings file read
 * afresh, against the starting document.
 */
#include "route_harness.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <cstdlib>
#include <fstream>

#include "app/routes.hpp"
#include "core/app.hpp"
#include "core/http.hpp"
#include "core/pages.hpp"
#include "fuzz_support.hpp"
#include "core/services.hpp"
#include "settings/settings_store.hpp"
#include "web/lan_access.hpp"
#include "web/languages.hpp"

namespace tollmark::fuzz {

namespace fs = std::filesystem;

namespace {

// Shared by the app's serving port and the Host and Origin headers of call(), which have to name
// the same port.
constexpr int SERVING_PORT = 5111;

}  // namespace

// An empty text stands for a body that is no JSON object, a missing "code" and a "code" that is no
// string alike, so a caller cannot tell these apart.
std::string RouteAnswer::code() const {
  if (!json.is_object()) return "";
  auto it = json.find("code");
  return it != json.end() && it->is_string() ? it->get<std::string>() : "";
}

RouteHarness& RouteHarness::get() {
  // Never deleted, so the app's destructor does not run while the process exits.
  static RouteHarness* harness = new RouteHarness();
  return *harness;
}

// The folders are made first, since the starting settings name most of them. root_ is set in the
// initialiser list because folder() builds on it.
RouteHarness::RouteHarness() : root_(scratch_dir() / "routes") {
  for (const char* name : {"rip/Gloss_998x750", "output", "printer", "art", "scan", "other", "Tollmark"})
    fs::create_directories(root_ / name);
  core::AppPaths paths;
  paths.base_dir = root_ / "Tollmark";
  paths.resource_dir = TOLLMARK_FUZZ_RESOURCE_DIR;
  app_ = new core::App(paths);
  core::load_pages(*app_);
  web::load_translations(*app_);
  app::register_routes(*app_);
  app_->serving_port = SERVING_PORT;
  // The same address that call() puts into Host and local_addr for a caller from the network, so
  // the app's idea of its own address matches the request.
  web::force_lan_ip(*app_, std::string(LAN_ADDRESS));

  // Setup finished, every folder and program of this PC chosen, a part with its printer folder, a
  // preset whose hot folder lies in the RIP folder.
  start_ = Json{{"onboarding_completed", true},
                {"onyx_root", folder("rip").string()},
                {"onyx_exe_path", (folder("rip") / "Onyx.exe").string()},
                {"art_source", folder("art").string()},
                {"isi_output_folder", folder("output").string()},
                {"autoprep_parts_root", folder("printer").string()},
                {"scan_code_folder", folder("scan").string()},
                {"scan_code_enabled", false},
                {"usage_analytics", false},
                {"site_pulse", true},
                {"media_printer_folders", Json{{"Mugs", (folder("printer") / "Mugs").string()}}},
                {"media_colors", Json{{"Mugs", "#112233"}}},
                {"media_rotations", Json{{"Mugs", 90}}},
                {"pinned_parts", Json::array({"Mugs"})},
                {"art_folders", Json::array({folder("art").string()})},
                {"alert_color", "#dc3545"},
                {"remote_access_token", std::string(REMOTE_ACCESS_CODE)},
                {"unassigned_since", 1700000000},  // as the output folder's watcher keeps it once started
                {"alert_volume", 80},
                {"presets", Json::array({Json{{"id", "p1"},
                                              {"name", "Gloss"},
                                              {"category", "Mugs"},
                                              {"assigned_categories", Json::array({"Mugs"})},
                                              {"resolution", ""},
                                              {"folder", (folder("rip") / "Gloss_998x750").string()},
                                              {"raw_name", "Gloss_998x750"},
                                              {"auto_name", ""},
                                              {"source", "Manual"},
                                              {"hidden", false},
                                              {"missing", false}}})}};
  // Writes the document just built to the settings file, which saved() reads next. Taking start_
  // from the file matters to callers that compare whole documents: a key added by the store would
  // otherwise look like a change made by the request.
  reset();
  // The starting document as the store keeps it (the store may add what it always holds).
  start_ = saved();
}

fs::path RouteHarness::folder(const char* name) const { return root_ / name; }

std::string RouteHarness::with_root(std::string text) const {
  static constexpr std::string_view MARK = "$ROOT";
  const std::string root = root_.string();
  // The search goes on behind the inserted root, so a root that held the mark itself could not
  // make the loop endless. "$ROOT/rip" becomes the scratch root followed by "/rip".
  for (size_t at = text.find(MARK); at != std::string::npos; at = text.find(MARK, at + root.size()))
    text.replace(at, MARK.size(), root);
  return text;
}

void RouteHarness::reset() { reset(start_); }

void RouteHarness::reset(const Json& doc) {
  // Memory is replaced first and then saved, so the app and its file start an input with the same
  // settings. A failed save ends the process, because saved() would otherwise return what an
  // earlier input left.
  app_->settings.replace(doc);
  if (auto err = app_->settings.save()) {
    std::fprintf(stderr, "fuzz: the settings file could not be written; the disk may be full\n");
    std::abort();
  }
}

RouteAnswer RouteHarness::call(const std::string& caller, const std::string& method, const std::string& path,
                               const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  core::Request req;
  req.method = method;
  // Path and query go into the request as given, with no percent-decoding here.
  req.path = path.substr(0, path.find('?'));
  if (const size_t q = path.find('?'); q != std::string::npos) {
    req.query_string = path.substr(q + 1);
    // The views point into req.query_string, which must stay unchanged during the loop. For
    // "a=1&b" the first pass takes "a=1" and drops four characters, the second takes "b" with an
    // empty value. The min() keeps the last pass from removing more than is left, which would be
    // undefined.
    for (std::string_view rest = req.query_string; !rest.empty();) {
      const std::string_view pair = rest.substr(0, rest.find('&'));
      rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
      const size_t eq = pair.find('=');
      req.query.emplace(std::string(pair.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
    }
  }
  req.remote_addr = caller;
  req.remote_port = 50000;
  // Only the exact text of THIS_PC_CALLER gets the loopback host; any other caller address is
  // given the LAN one. Host and Origin are built from one value, so by default a request comes
  // from the program's own pages.
  const bool here = caller == THIS_PC_CALLER;
  const std::string host = std::string(here ? "127.0.0.1" : LAN_ADDRESS) + ":" + std::to_string(SERVING_PORT);
  req.local_addr = here ? "127.0.0.1" : LAN_ADDRESS;
  req.headers.emplace("Host", host);
  req.headers.emplace("Origin", "http://" + host);
  req.headers.emplace("Content-Type", "application/json");
  for (const auto& [name, value] : headers) req.headers.emplace(name, value);
  req.body = body;
  core::Response res = app_->router.dispatch(req);
  // A route that named the RIP or output folder restarts its watcher: stopped here, so that no
  // scan of it runs on into the next input.
  rip::stop_preset_watcher(*app_);
  rip::stop_isi_watcher(*app_);
  RouteAnswer out;
  out.status = res.status;
  out.body = res.body;
  // A body that does not parse leaves json as it was constructed, and the raw text stays available
  // in body.
  if (auto parsed = util::try_parse_json(res.body)) out.json = *parsed;
  return out;
}

Json RouteHarness::saved() const {
  // Read from disk and not from the app's memory, so a route that changes its settings without
  // saving them shows up as a difference between the two.
  const settings::ConfigRead read = settings::read_config_file(app_->files(), app_->settings.path());
  require(read.status == settings::ConfigRead::Status::ok && read.value.is_object(), "the settings file reads back");
  return read.value;
}

}  // namespace tollmark::fuzz
