// GET/POST/DELETE /api/file-settings/<part>/<file>, GET/POST /api/file-notes/<part>/<file> and
// GET /api/print-modes.
#include "jobs/art_folders/file_settings.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "isi/media_types.hpp"
#include "net/art_paths.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "core/http.hpp"
#include "web/stored_share.hpp"

namespace tollmark::jobs {

namespace {

struct TableNames {
  const char* table;
  const char* column;
};

TableNames names(FileTable t) {
  return t == FileTable::settings ? TableNames{"file_settings", "settings"} : TableNames{"file_notes", "note"};
}

struct FileKey {
  std::string folder;  // normalised
  std::string part_name;
  std::string filename;
};

FileKey key_of(const core::Request& req) {
  return {net::normalize_file_folder(req.query_arg("folder")), req.param("part_name"), req.param("filename")};
}

// Writes are refused for the tutorial's example folders (tested on the raw text).
void refuse_tutorial_folder(const core::Request& req) {
  if (net::is_tutorial_example_path(req.query_arg("folder"))) throw core::HttpError(403, "err_not_in_art_folder");
}

// The request body as a JSON object: a body not declared as JSON is refused (415); empty, null or
// an empty object count as {}; anything that is not an object is refused.
Json body_object(const core::Request& req) {
  if (!req.declares_json()) throw core::HttpError(415, "err_request_body_not_json");
  if (util::trim(req.body).empty()) return Json::object();
  auto parsed = util::lenient_parse(req.body);
  if (!parsed) throw core::HttpError(400, "err_invalid_field", "", Json{{"field", "body"}});
  if (parsed->is_null() || (parsed->is_boolean() && !parsed->get<bool>())) return Json::object();
  if (!parsed->is_object()) throw core::HttpError(400, "err_invalid_field", "", Json{{"field", "body"}});
  return std::move(*parsed);
}

// A note or settings value is kept only for a file of an art folder that is there: the folder the
// request names, inside a pinned art folder (judged by its text first), holding a file of that
// name. Throws HttpError 404 (err_file_not_found) for no such file, 403 (err_not_in_art_folder)
// for a folder outside the art folders, 503 when the file cannot be looked at.
void require_art_file(core::App& app, const core::Request& req) {
  const std::string folder = req.query_arg("folder");
  const std::string name = req.param("filename");
  // A name no file can have is judged by its text: a NUL or a control byte (the disk's look would
  // stop at a NUL and find the file before it), or one past the longest name a file may have.
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
  if (util::trim(folder).empty() || name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos || control)
    throw core::HttpError(404, "err_file_not_found", "file_not_found");
  if (name.size() > FILE_NAME_MAX_BYTES)
    throw core::HttpError(413, "err_field_too_long", "value_too_large", Json{{"field", "filename"}, {"max", FILE_NAME_MAX_BYTES}});
  // The part a value is kept for: no part's name is longer than a part's name may be.
  const std::string part = req.param("part_name");
  const auto points = std::count_if(part.begin(), part.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (static_cast<size_t>(points) > isi::PART_NAME_MAX)
    throw core::HttpError(413, "err_field_too_long", "value_too_large", Json{{"field", "part_name"}, {"max", isi::PART_NAME_MAX}});
  const std::string path = folder + "/" + name;
  if (!net::is_path_in_art_folders(app, path)) throw core::HttpError(403, "err_not_in_art_folder");
  const auto real = net::guarded_art_path(app, path);
  if (!real) throw core::HttpError(403, "err_not_in_art_folder");
  platform::FileStatus st;
  if (const std::error_code ec = platform::file_status(app.files(), *real, st)) {
    if (platform::names_nothing(ec)) throw core::HttpError(404, "err_file_not_found", "file_not_found");
    throw core::HttpError(503, "err_could_not_read_file", "file_unreadable", Json{{"e", ec.message()}});
  }
}

// A file's note or settings among the things callers store.
std::string stored_row_name(FileTable table, const FileKey& k) {
  return std::string(names(table).table) + ":" + k.folder + "|" + k.part_name + "|" + k.filename;
}

// The room a value of `bytes` takes in the job database: at most `max` bytes, and the caller's
// share and the disk's margin (a key without a row yet is a new thing, a row replaced counts what
// it grows by). Returns what it counted.
uint64_t reserve_row(core::App& app, const core::Request& req, FileTable table, const FileKey& k, size_t bytes) {
  const size_t max = table == FileTable::notes ? FILE_NOTE_MAX_BYTES : FILE_SETTINGS_MAX_BYTES;
  if (bytes > max)
    throw core::HttpError(413, "err_field_too_long", "value_too_large",
                          Json{{"field", table == FileTable::notes ? "note" : "settings"}, {"max", max}});
  auto conn = db::get_db(app);
  const std::optional<std::string> former = file_row(conn, table, k.folder, k.part_name, k.filename);
  conn.close();
  const size_t growth = former ? (bytes > former->size() ? bytes - former->size() : 0) : bytes;
  return web::reserve_stored(app, req, growth, app.db.path(), !former, stored_row_name(table, k));
}

std::optional<std::string> read_row(core::App& app, FileTable table, const FileKey& k) {
  auto conn = db::get_db(app);
  return file_row(conn, table, k.folder, k.part_name, k.filename);
}

// Writes the row, its room counted first (reserve_row), given back when the write fails.
void write_row(core::App& app, const core::Request& req, FileTable table, const FileKey& k, const std::string& value) {
  const uint64_t counted = reserve_row(app, req, table, k, value.size());
  try {
    auto conn = db::get_db(app);
    core::Transaction tx(conn);
    file_row_write(conn, table, k.folder, k.part_name, k.filename, value);
    tx.commit();
  } catch (...) {
    web::give_back_stored(app, req, counted, stored_row_name(table, k));
    throw;
  }
}

core::Response get_file_settings(core::App& app, const core::Request& req) {
  const FileKey k = key_of(req);
  const auto stored = read_row(app, FileTable::settings, k);
  if (stored) {
    if (auto parsed = util::lenient_parse(*stored)) return core::Response::json({{"settings", *parsed}, {"has_settings", true}});
    log::warning("File settings: the stored settings of " + k.folder + " | " + k.part_name + " | " + k.filename +
                 " are not JSON; reading them as none");
  }
  return core::Response::json({{"settings", Json::object()}, {"has_settings", false}});
}

core::Response save_file_settings(core::App& app, const core::Request& req) {
  refuse_tutorial_folder(req);
  const Json body = body_object(req);
  const Json settings = util::get_or(body, "settings", Json::object());
  if (!util::truthy(settings))
    throw core::HttpError(400, "err_no_settings_provided", "missing", Json{{"field", "settings"}});
  if (!settings.is_object()) throw core::HttpError(400, "err_invalid_field", "invalid", Json{{"field", "settings"}});
  const std::string text = util::py_dumps(settings);
  require_art_file(app, req);
  write_row(app, req, FileTable::settings, key_of(req), text);
  return core::Response::json({{"saved", true}});
}

core::Response delete_file_settings(core::App& app, const core::Request& req) {
  refuse_tutorial_folder(req);
  const FileKey k = key_of(req);
  auto conn = db::get_db(app);
  core::Transaction tx(conn);
  // Settings that are not there (removed meanwhile on another device) are not found.
  if (file_row_delete(conn, FileTable::settings, k.folder, k.part_name, k.filename) == 0)
    throw core::HttpError(404, "err_file_settings_not_found", "file_settings_not_found", Json{{"file", k.filename}});
  tx.commit();
  web::forget_stored(app, stored_row_name(FileTable::settings, k));  // what the settings counted goes back
  return core::Response::json({{"deleted", true}});
}

core::Response get_file_note(core::App& app, const core::Request& req) {
  return core::Response::json({{"note", read_row(app, FileTable::notes, key_of(req)).value_or("")}});
}

core::Response save_file_note(core::App& app, const core::Request& req) {
  refuse_tutorial_folder(req);
  const Json body = body_object(req);
  // A body without its note asks for nothing: it never clears the note that is there.
  if (!body.contains("note")) throw core::HttpError(400, "err_field_required", "", Json{{"field", "note"}});
  const Json& note = body["note"];
  if (!note.is_string()) throw core::HttpError(400, "err_invalid_field", "", Json{{"field", "note"}});
  require_art_file(app, req);
  write_row(app, req, FileTable::notes, key_of(req), note.get<std::string>());
  return core::Response::json({{"saved", true}});
}

core::Response print_modes() {
  Json modes = Json::array();
  for (int v : {1, 2, 3, 4, 6, 8}) modes.push_back({{"value", v}, {"label", std::to_string(v) + " OPP"}});
  return core::Response::json({{"modes", modes}});
}

}  // namespace

std::optional<std::string> file_row(core::Connection& conn, FileTable table, const std::string& folder,
                                    const std::string& part_name, const std::string& filename) {
  const auto n = names(table);
  const std::string sql = std::string("SELECT ") + n.column + " FROM " + n.table +
                          " WHERE folder = ? AND part_name = ? AND filename = ?";
  auto v = conn.scalar(sql, {folder, part_name, filename});
  if (!v && !folder.empty()) v = conn.scalar(sql, {std::string(), part_name, filename});
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void file_row_write(core::Connection& conn, FileTable table, const std::string& folder, const std::string& part_name,
                    const std::string& filename, const std::string& value) {
  const auto n = names(table);
  conn.execute(std::string("INSERT OR REPLACE INTO ") + n.table + " (folder, part_name, filename, " + n.column +
                   ", updated_at) VALUES (?, ?, ?, ?, ?)",
               {folder, part_name, filename, value, db::now_ts()});
  if (!folder.empty())
    conn.execute(std::string("DELETE FROM ") + n.table + " WHERE folder = '' AND part_name = ? AND filename = ?",
                 {part_name, filename});
}

int64_t file_row_delete(core::Connection& conn, FileTable table, const std::string& folder, const std::string& part_name,
                        const std::string& filename) {
  const auto n = names(table);
  int64_t removed = conn.execute(std::string("DELETE FROM ") + n.table + " WHERE folder = ? AND part_name = ? AND filename = ?",
                                 {folder, part_name, filename});
  if (!folder.empty())
    removed += conn.execute(std::string("DELETE FROM ") + n.table + " WHERE folder = '' AND part_name = ? AND filename = ?",
                            {part_name, filename});
  return removed;
}

void register_file_settings_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_get_file_settings"] = [&app](core::Request& req) { return get_file_settings(app, req); };
  handlers["api_save_file_settings"] = [&app](core::Request& req) { return save_file_settings(app, req); };
  handlers["api_delete_file_settings"] = [&app](core::Request& req) { return delete_file_settings(app, req); };
  handlers["api_get_file_note"] = [&app](core::Request& req) { return get_file_note(app, req); };
  handlers["api_save_file_note"] = [&app](core::Request& req) { return save_file_note(app, req); };
  handlers["api_print_modes"] = [](core::Request&) { return print_modes(); };
}

}  // namespace tollmark::jobs
