// Freezing a design as a numbered version, and reading versions back.
#include <algorithm>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/documents/routes.hpp"
#include "designer/shell.hpp"
#include "designer/documents/store.hpp"
#include "designer/documents/tiles.hpp"
#include "designer/documents/validation.hpp"
#include "designer/documents/versions.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_reads.hpp"
#include "platform/file_names.hpp"
#include "platform/folders_made.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {

std::optional<fs::path> version_dir(platform::FileSystem& files, const fs::path& folder, int64_t n) {
  if (n < 1) return std::nullopt;
  const fs::path dir = folder / "versions" / std::to_string(n);
  // A folder without its record is no version; a record the disk cannot show is told.
  if (!stored_file_at(files, dir / "version.json")) return std::nullopt;
  return dir;
}

int64_t next_version_number(platform::FileSystem& files, const fs::path& folder, int64_t counted) {
  int64_t highest = counted;
  for (const auto& e : folder_entries(files, folder / "versions")) {
    const std::string& name = e.name;
    if (name.empty() || name.size() > 18 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int64_t k = std::stoll(name);
    if (k > highest && version_dir(files, folder, k)) highest = k;
  }
  return highest + 1;
}

namespace {

core::Response create_version(core::App& app, core::Request& req) {
  Json body = Json::object();
  if (req.declares_json() && !req.body.empty()) {
    try {
      body = util::parse_json(req.body);
    } catch (const std::exception&) {
      body = Json::object();
    }
  }
  if (!body.is_object()) return designer_error(app, req, 400, "err_invalid_field", "body", Json{{"code", "invalid"}});
  const Json label_value = util::get_or(body, "label", "");
  if (!label_value.is_string() || text_chars(label_value.get<std::string>()) > DESIGNER_LABEL_MAX)
    return designer_error(app, req, 400, "err_invalid_field", "label", Json{{"code", "invalid"}});
  const std::string label(unicode_trim(label_value.get<std::string>()));
  const std::string doc_id = req.param("doc_id");
  const std::string device = request_device(req);
  OpenDesign d = open_design(app, doc_id);
  Json record;
  {
    auto guard = lock_design(app, doc_id);
    const Json row = *design_row(d.conn, doc_id);
    if (auto refused = locked_out(app, req, row, device)) return std::move(*refused);
    const int64_t n = next_version_number(app.files(), d.folder, row["versions"].get<int64_t>());
    const fs::path versions = d.folder / "versions";
    const fs::path final_dir = versions / std::to_string(n);
    const fs::path staging = platform::temporary_folder_name(versions / std::to_string(n));
    // A version is a new thing of the caller's: its copy of the document counts before anything is
    // made, and a tile the disk cannot share through a link counts before it is copied; all of it
    // goes back when the version is not made.
    const uint64_t doc_bytes = platform::file_size(app.files(), d.folder / "doc.json").value_or(0);
    uint64_t counted = web::reserve_stored(app, req, doc_bytes, d.folder);
    util::ScopeGuard give_back([&app, &req, &counted] { web::give_back_stored(app, req, counted); });
    const auto count_copy = [&app, &req, &counted, &d](uint64_t bytes) {
      counted += web::reserve_stored(app, req, bytes, d.folder, false);
    };
    // The versions folder of a design's first version is taken back with its staging folder when
    // the version is not made.
    const platform::FoldersMade made(app.files(), d.folder, staging);
    try {
      platform::throw_if_failed(platform::make_folders(app.files(), staging));
      copy_then_rename(app.files(), d.folder / "doc.json", staging / "doc.json");
      for (const auto& tile : tile_list(app.files(), d.folder)) {
        const auto rel = tile_rel(tile["layer"].get<std::string>(),
                                  std::to_string(tile["tx"].get<int>()) + "_" + std::to_string(tile["ty"].get<int>()));
        link_or_copy(app, d.folder / *rel, staging / *rel, count_copy);
      }
      record = Json{{"n", n}, {"label", label}, {"created_at", designer_iso(designer_now())}, {"revision", row["revision"]}};
      write_json_file(app.files(), staging / "version.json", record);
      // A version folder is never replaced: renaming onto an existing folder fails.
      platform::FileStatus there;
      if (!app.files().link_status(final_dir, there))
        throw fs::filesystem_error("version folder exists", final_dir, std::make_error_code(std::errc::file_exists));
      // Under its number with the versions folder synced: a version answered made survives a power cut.
      platform::throw_if_failed(platform::rename_durably(app.files(), staging, final_dir));
    } catch (...) {
      // A staging folder is never read as a version (its name is no number).
      if (const platform::WriteError err = platform::remove_tree(app.files(), staging))
        log::warning("Designer: could not remove the staging folder of a version not made: " + err.describe());
      made.take_back();
      throw;
    }
    try {
      touch(d.conn, doc_id, device, {{"versions", n}});
    } catch (...) {
      // A version the design's row does not count must not be found later under its number: it
      // goes back to a staging name first (one rename), then goes.
      const fs::path aside = versions / ("." + std::to_string(n) + "." + util::uuid4_hex());
      if (const platform::WriteError err = platform::rename_file(app.files(), final_dir, aside)) {
        log::error("Designer: a version the design does not count could not be taken back: " + err.describe());
      } else if (const platform::WriteError gone = platform::remove_tree(app.files(), aside)) {
        log::warning("Designer: could not remove a version not made: " + gone.describe());
      } else {
        made.take_back();
      }
      throw;
    }
    give_back.dismiss();
  }
  d.conn.close();
  return designer_json(record, 201);
}

core::Response list_versions(core::App& app, core::Request& req) {
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  Json list = Json::array();
  const int64_t count = d.row["versions"].get<int64_t>();
  for (int64_t n = 1; n <= count; ++n)
    if (auto dir = version_dir(app.files(), d.folder, n)) list.push_back(read_json_file(app.files(), *dir / "version.json"));
  return designer_json(Json{{"versions", list}});
}

int64_t path_number(const core::Request& req) {
  const std::string text = req.param("n");
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) not_found("version");
  return std::stoll(text);
}

core::Response get_version(core::App& app, core::Request& req) {
  const int64_t n = path_number(req);
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  auto dir = version_dir(app.files(), d.folder, n);
  if (!dir) not_found("version");
  Json reply = read_json_file(app.files(), *dir / "version.json");
  if (!reply.is_object()) reply = Json::object();
  reply["doc"] = read_json_file(app.files(), *dir / "doc.json");
  reply["tiles"] = tile_list(app.files(), *dir);
  std::vector<std::string> pictures;
  for (const auto& e : folder_entries(app.files(), *dir / "pictures")) {
    const std::string& name = e.name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) pictures.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(pictures.begin(), pictures.end());
  reply["pictures"] = pictures;
  return designer_json(reply);
}

core::Response get_version_tile(core::App& app, core::Request& req) {
  auto rel = tile_rel(req.param("layer"), req.param("tile"));
  if (!rel) not_found("tile");
  const int64_t n = path_number(req);
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  auto dir = version_dir(app.files(), d.folder, n);
  if (!dir) not_found("version");
  auto r = send_tile(app.files(), req, *dir / *rel);
  if (!r) not_found("tile");
  return std::move(*r);
}

}  // namespace

void add_version_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_version_create"] = designer_route(app, [&app](core::Request& req) { return create_version(app, req); });
  handlers["api_designer_versions_list"] = designer_route(app, [&app](core::Request& req) { return list_versions(app, req); });
  handlers["api_designer_version_get"] = designer_route(app, [&app](core::Request& req) { return get_version(app, req); });
  handlers["api_designer_version_tile_get"] = designer_route(app, [&app](core::Request& req) { return get_version_tile(app, req); });
}

}  // namespace tollmark::designer
