// The RIP profile library: the seed preset file that ships beside the program (download, and
// reveal in the file manager of this PC), and which shipped profiles already have preset folders
// under the RIP folder.
#include "core/app.hpp"
#include "isi/profiles.hpp"
#include "isi/text_pattern.hpp"
#include "net/folder_probe.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"
#include "web/languages.hpp"

namespace tollmark::setup {
namespace fs = std::filesystem;

namespace {

// Serves both as the name looked for on disk and as the name offered to the browser for the
// download.
constexpr const char* SEED_FILE_NAME = "ZondICCFullSet.OQS";

// Collects the folder names first and sorts them into shipped, duplicate and other afterwards,
// because parse_profile_folder_name is given the full set of siblings. With no RIP folder set, or
// one that is not ready, the reply lists every shipped profile as missing.
core::Response library_status(core::App& app) {
  const std::string root = util::trim(app.settings.get_text("onyx_root"));
  std::set<std::string> found, resolutions;
  int others = 0;
  if (!root.empty() && net::folder_ready(app, root)) {
    const fs::path dir = platform::local_path(root);
    std::set<std::string> siblings;
    std::vector<platform::FolderEntry> entries;
    app.files().list_folder(dir, entries);  // a folder that cannot be listed holds no profile
    for (const auto& e : entries) {
      const fs::path p = dir / e.name;
      // Leaves out plain files, hidden entries and the "Info" folder in any case, so that none of
      // them counts among the others.
      if (util::to_lower(e.name) == "info" || !platform::is_folder(app.files(), p) || rip::is_hidden_entry(p)) continue;
      siblings.insert(e.name);
    }
    // Built once and kept for later requests. "Gloss_720x1440 - 2" matches with "720x1440" as
    // group 2; the trailing number is optional.
    static const isi::TextPattern form("^(.+)_(\\d+x\\d+)(?:\\s*-\\s*(\\d+))?$");
    for (const auto& name : siblings) {
      auto [key, duplicate_of] = rip::parse_profile_folder_name(name, &siblings);
      // A duplicate counts neither as found nor among the others.
      if (!duplicate_of.empty()) continue;
      if (isi::is_shipped_profile_key(key)) {
        found.insert(key);
        const std::string trimmed = util::trim(name);
        // The match has to reach the end of the trimmed name. As a set, `resolutions` counts a
        // resolution once however many profiles share it.
        if (auto m = form.search(trimmed); m && m->end == trimmed.size()) resolutions.insert(m->group(2));
      } else {
        ++others;
      }
    }
  }
  Json missing = Json::array();
  for (const auto& p : isi::shipped_profiles())
    if (!found.count(p.key)) missing.push_back(p.key);
  return core::Response::json(Json{{"total", isi::shipped_profiles().size()},
                                  {"found", found.size()},
                                  {"missing", missing},
                                  {"resolutions", resolutions.size()},
                                  {"others", others},
                                  {"onyx_root", root},
                                  {"oqs_path", resolve_oqs_path(app)}});
}

core::Response download_seeds(core::App& app, core::Request& req) {
  const std::string path = resolve_oqs_path(app);
  if (path.empty())
    return core::Response::json(
        Json{{"error", web::tr(app, &req, "err_seed_preset_file_not_found")}, {"code", "seed_preset_file_not_found"}},
        404);
  core::Response res = core::Response::send_file(path, "application/octet-stream");
  // "attachment" makes the browser save the file under this name instead of showing it.
  res.set_header("Content-Disposition", std::string("attachment; filename=\"") + SEED_FILE_NAME + "\"");
  return res;
}

// Replies with ok even when there is no file or the file manager does not start. Start failures go
// to the log only, and an empty `path` tells the page that no file was found.
core::Response reveal_oqs(core::App& app, core::Request&) {
  // This PC's alone (the route table's gate): its own file manager shows the file.
  const std::string path = resolve_oqs_path(app);
  if (!path.empty()) {
    // Explorer's "/select," switch opens the containing folder with the file marked; the quotes
    // keep a path with blanks together.
    auto explorer = platform::find_tool("explorer");
    if (!explorer)
      log::warning("reveal-oqs: could not open the file manager: 'explorer' is not recognized as an internal or "
                   "external command");
    else if (!platform::spawn_detached({explorer->string(), "/select,\"" + path + "\""}))
      log::warning("reveal-oqs: could not open the file manager: " + explorer->string() + " could not be started");
  }
  return core::Response::json(Json{{"ok", true}, {"path", path}});
}

}  // namespace

// Looks in the unpack folder of a packaged build before the program folder, the reverse of
// resolve_bundled_file, and does not try the resource folder. Gives an empty text when neither has
// the file, which callers must check before using the path.
std::string resolve_oqs_path(const core::App& app) {
  std::vector<fs::path> candidates;
  if (auto bundle = web::frozen_bundle_dir(app)) candidates.push_back(*bundle / SEED_FILE_NAME);
  candidates.push_back(app.paths.base_dir / SEED_FILE_NAME);
  for (const auto& p : candidates)
    if (platform::is_file(app.files(), p)) return p.string();
  return "";
}

void register_profile_library_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["wizard_library_status"] = [&app](core::Request&) { return library_status(app); };
  handlers["download_seeds"] = [&app](core::Request& req) { return download_seeds(app, req); };
  handlers["wizard_reveal_oqs"] = [&app](core::Request& req) { return reveal_oqs(app, req); };
}

}  // namespace tollmark::setup
