#include "jobs/queue/queue_art_routes.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/http.hpp"
#include "db/schema.hpp"
#include "isi/rip_tokens.hpp"
#include "jobs/queue/queue_items.hpp"
#include "net/art_paths.hpp"
#include "net/net_errors.hpp"
#include "net/publish.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/submit/pdf_check.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/attachment.hpp"
#include "web/form_upload.hpp"
#include "web/page_render.hpp"
#include "web/stored_share.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

namespace {

constexpr const char* DEFAULT_VERSION_NAME = "version.pdf";
constexpr int VERSION_NAME_TRIES = 100000;

struct ItemArt {
  std::string source_path;
  std::vector<std::string> versions;
};

std::optional<ItemArt> read_item_art(core::Connection& conn, int64_t item_id) {
  auto row = conn.query_one("SELECT source_path, versions FROM queue_items WHERE id = ?", {item_id});
  if (!row) return std::nullopt;
  return ItemArt{text_of(*row, "source_path"), parse_versions(util::get_or(*row, "versions"))};
}

core::Response queue_art(core::App& app, core::Request& req) {
  const int64_t item_id = queue_item_id(req);
  const int64_t v = req.query_int("v", 1);
  std::optional<ItemArt> art;
  {
    core::Connection conn = db::get_db(app);
    art = read_item_art(conn, item_id);
  }
  if (!art) throw core::HttpError(404, "err_item_not_found");
  const auto files = item_files(art->source_path, art->versions);
  if (v < 1 || v > static_cast<int64_t>(files.size())) throw core::HttpError(404, "err_version_file_not_found");
  const std::string& path = files[static_cast<size_t>(v - 1)];
  if (path.empty() || !platform::is_file(app.files(), platform::local_path(path)))
    throw core::HttpError(404, "err_version_file_not_found");
  // A route reads only inside the program's folders and the pinned art folders, links followed.
  const auto real = net::guarded_art_path(app, path);
  if (!real || !platform::is_file(app.files(), *real)) throw core::HttpError(403, "err_not_in_art_folder");
  core::Response res = core::Response::send_file(*real, core::guess_content_type(*real));
  res.set_header("Content-Disposition", web::attachment_disposition(isi::last_path_component(path)));
  return res;
}

// The folder text up to the last separator ("" when there is none).
std::string parent_text(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  if (at == std::string::npos) return "";
  return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

// `folder` (a Windows or native path text) and a file name, joined with the folder's own separator.
std::string join_path_text(const std::string& folder, std::string_view name) {
  const char sep = folder.find('\\') != std::string::npos || (folder.size() >= 2 && folder[1] == ':') ? '\\' : '/';
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + std::string(name);
  return folder + sep + std::string(name);
}

struct VersionFolder {
  std::string text;  // as the item stores paths
  fs::path local;    // the real folder that is written
};

// The source file's folder when it lies in a pinned art folder, else the first pinned art folder
// that exists. The file library (ProcessedPDFs) never takes versions: its folders hold one object each.
std::optional<VersionFolder> version_folder(core::App& app, const std::string& source_path) {
  std::vector<std::string> candidates;
  if (!source_path.empty() && net::guarded_art_path(app, source_path, false)) candidates.push_back(parent_text(source_path));
  const Json pins = app.settings.get("art_folders", Json::array());
  if (pins.is_array())
    for (const auto& p : pins)
      if (p.is_string() && !p.get<std::string>().empty()) candidates.push_back(net::normalize_art_path(p.get<std::string>()));
  for (const auto& text : candidates) {
    if (text.empty()) continue;
    const auto real = net::guarded_art_path(app, text, false);
    if (real && platform::is_folder(app.files(), *real)) return VersionFolder{text, *real};
  }
  return std::nullopt;
}

std::string join_name(std::string stem, const std::string& ext, int n) {
  return n == 0 ? stem + ext : stem + "_" + std::to_string(n) + ext;
}

// Copies the upload into a file of the folder under the program's temporary name beside `name` (no
// PDF to the art listing; the start sweeps one a kill left), synced to disk. Throws
// platform::WriteFailed on failure, leaving no file behind.
fs::path write_part_file(platform::FileSystem& files, const fs::path& upload, const fs::path& folder, const std::string& name) {
  const fs::path part = platform::temporary_name(folder / name);
  platform::throw_if_failed(platform::copy_file_checked(files, upload, part, platform::OpenOptions{0644, true}));
  return part;
}

// Renames the checked part file to the first free name (`name`, then `stem_1.ext`, `stem_2.ext`...)
// without ever replacing a file; a name the item already lists counts as taken. The folder is
// synced before the name is told, so that a power cut after the answer keeps the version; a sync
// that fails takes the placed file back. Returns the name.
std::string publish_version(platform::FileSystem& files, const fs::path& part, const VersionFolder& folder, const std::string& name,
                            const ItemArt& art) {
  const auto [stem, ext] = util::split_extension(name);
  for (int n = 0; n < VERSION_NAME_TRIES; ++n) {
    const std::string candidate = join_name(stem, ext, n);
    const std::string text = join_path_text(folder.text, candidate);
    if (text == art.source_path || std::find(art.versions.begin(), art.versions.end(), text) != art.versions.end())
      continue;
    try {
      net::place_new(files, part, folder.local / candidate);
    } catch (const net::OsError& e) {
      if (e.err_no != EEXIST) throw;
      continue;
    }
    if (const std::error_code synced = files.sync_folder(folder.local)) {
      if (const auto err = platform::remove_file(files, folder.local / candidate))
        log::error("Art version: " + text + " could not be made durable nor removed: " + err.describe());
      throw net::os_error(synced.value(), folder.local, "sync", true);
    }
    return candidate;
  }
  throw std::runtime_error("no free name for " + name);
}

core::Response upload_version(core::App& app, core::Request& req) {
  const core::UploadedFile* upload = req.file("file");
  if (!upload) throw core::HttpError(400, "error_no_file_uploaded");
  web::check_upload_name(upload->filename);
  if (!util::to_lower(upload->filename).ends_with(".pdf")) throw core::HttpError(400, "err_pdf_files_only");
  const int64_t item_id = queue_item_id(req);
  std::optional<ItemArt> art;
  {
    core::Connection conn = db::get_db(app);
    art = read_item_art(conn, item_id);
  }
  if (!art) throw core::HttpError(404, "err_item_not_found");
  if (art->versions.size() >= QUEUE_MAX_VERSIONS) throw core::HttpError(409, "err_too_many_versions");
  const auto folder = version_folder(app, art->source_path);
  if (!folder) throw core::HttpError(400, "err_no_art_folder_available");

  web::reserve_stored(app, req, upload->size, folder->local);  // the version stays in the art folder
  std::string name = isi::safe_file_name(upload->filename);
  if (name.empty()) name = DEFAULT_VERSION_NAME;
  const fs::path part = write_part_file(app.files(), upload->temp_path, folder->local, name);
  // The hidden part file is skipped by the art listing; one that stays is only logged.
  const auto drop_part = [&app, &part] {
    if (const auto err = platform::remove_file(app.files(), part)) log::warning("Art version: could not remove " + err.describe());
  };
  const auto check = rip::validate_pdf_file(app.files(), part);
  if (!check.ok) {
    drop_part();
    throw core::HttpError(400, check.key);
  }
  std::string placed;
  try {
    placed = publish_version(app.files(), part, *folder, name, *art);
  } catch (...) {
    drop_part();
    throw;
  }
  const std::string path = join_path_text(folder->text, placed);

  // The list as it stands now: another upload may have added to it meanwhile. A file the list does
  // not take is removed again.
  auto record = [&]() -> int64_t {
    core::Connection conn = db::get_db(app);
    core::Transaction tx(conn);
    auto now = read_item_art(conn, item_id);
    if (!now) throw core::HttpError(404, "err_item_not_found");
    const auto files = item_files(now->source_path, now->versions);
    if (auto at = std::find(files.begin(), files.end(), path); at != files.end()) return at - files.begin() + 1;
    if (now->versions.size() >= QUEUE_MAX_VERSIONS) throw core::HttpError(409, "err_too_many_versions");
    now->versions.push_back(path);
    conn.execute("UPDATE queue_items SET versions = ? WHERE id = ?", {versions_json(now->versions).dump(), item_id});
    tx.commit();
    return static_cast<int64_t>(now->versions.size()) + 1;
  };
  int64_t version = 0;
  try {
    version = record();
  } catch (...) {
    // Not listed is not kept: a version the list did not take and that stays is said in the log.
    if (const auto err = platform::remove_file(app.files(), folder->local / placed))
      log::error("Art version: " + path + " was not listed and could not be removed: " + err.describe());
    throw;
  }
  return core::Response::json(Json{{"ok", true}, {"path", path}, {"version", version}});
}

// The page of a queue item that exists; any other is the 404 page.
core::Response job_page(core::App& app, core::Request& req) {
  const int64_t item_id = queue_item_id(req);
  {
    core::Connection conn = db::get_db(app);
    if (!conn.query_one("SELECT id FROM queue_items WHERE id = ?", {item_id}))
      throw core::HttpError(404, "err_item_not_found");
  }
  std::string html = util::replace_all(web::page_template(app, "job.html"), "__QITEM_ID__", std::to_string(item_id));
  return core::Response::html(web::render_page(app, &req, std::move(html)));
}

}  // namespace

void register_queue_art_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_queue_art"] = [&app](core::Request& req) { return queue_art(app, req); };
  handlers["api_queue_upload_version"] = [&app](core::Request& req) { return upload_version(app, req); };
  handlers["job_page"] = [&app](core::Request& req) { return job_page(app, req); };
}

}  // namespace tollmark::jobs
