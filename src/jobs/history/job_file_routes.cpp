/*
 * Answers requests for a job's recorded files by showing one in the file manager or sending one as
 * a download. Each handler reads the recorded path from the job's row, checks that it names a
 * file, and only then reveals or sends it. Columns that hold a list of paths need an index as
 * well, and split_list reads and parses them for both handlers that take a field. The download
 * also resolves its path through the program's folders and sends the resolved file. Helpers hand
 * back finished error replies, which the handlers return unchanged.
 */
#include "jobs/history/job_file_routes.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/http.hpp"
#include "core/request_body.hpp"
#include "db/job_snapshots.hpp"
#include "db/owned_paths.hpp"
#include "db/schema.hpp"
#include "jobs/history/route_body.hpp"
#include "web/attachment.hpp"
#include "web/request_text.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

namespace {

// Request field -> column holding a JSON list of paths.
const std::map<std::string, std::string> SPLIT_FIELDS = {
    {"split_output", "split_output_paths"}, {"split_isi", "split_isi_paths"}, {"rip_snapshot", "rip_snapshot_paths"}};
const std::set<std::string> OPEN_FIELDS = {"output_path", "source_path", "isi_path", "original_path"};
// A download takes fewer fields than an open: output_path can be shown in the file manager, but
// asking to download it gets the 400 for an invalid field.
const std::set<std::string> DOWNLOAD_FIELDS = {"source_path", "isi_path", "original_path"};

// 400: page `shown` is not one of the job's `count` files (the count as the reader's language counts).
core::Response no_such_page_reply(core::App& app, const core::Request& req, const std::string& shown, size_t count) {
  // The translated text still holds the {index} mark, because only the count takes part in
  // choosing the plural form; the index is put in afterwards as plain text.
  const std::string text = web::tr_count(app, &req, "err_invalid_index_have_files", static_cast<long long>(count));
  return core::Response::json(
      Json{{"error", util::replace_all(text, "{index}", shown)}, {"code", "invalid"}, {"field", "index"}}, 400);
}

// 400 for the request's `field` naming no file of a job it can choose: the field given (`asked`),
// or none at all.
core::Response unknown_field_reply(core::App& app, const core::Request& req, const std::optional<std::string>& asked) {
  // A missing field and an empty one get the same reply, so {"field": ""} reads as "required",
  // while {"field": "abc"} is named back as invalid.
  if (!asked || asked->empty())
    return error_reply(app, req, 400, "err_field_required", {{"field", "field"}}, Json{{"field", "field"}});
  return error_reply(app, req, 400, "err_invalid_field", {{"field", *asked}}, Json{{"field", "field"}});
}

// One column of the job row; nullopt when no row has the id. `column` is always a fixed name of
// the tables above.
std::optional<std::string> read_column(core::App& app, const std::string& job_id, const std::string& column) {
  core::Connection conn = db::get_db(app);
  // A column name cannot be a bound value, so it is quoted into the statement, while the id is
  // bound. This is why the name must come from the fixed tables and never straight from the
  // request.
  auto row = conn.query_one("SELECT " + core::quote_ident(column) + " AS value FROM jobs WHERE id = ?", {job_id});
  if (!row) return std::nullopt;
  return column_text(*row, "value");
}

bool is_file(core::App& app, const std::string& path) { return platform::is_file(app.files(), platform::local_path(path)); }

core::Response reveal(core::App& app, const core::Request& req, const std::string& path) {
  try {
    db::reveal_file_in_file_manager(app.files(), path);
  } catch (const std::exception& e) {
    // The exception's text goes to the log only; the reader gets a general message.
    log::warning(std::string("File reveal failed: ") + e.what());
    return error_reply(app, req, 500, "err_could_not_open_file_location");
  }
  return core::Response::json(Json{{"ok", true}});
}

// The split list of a column, or the error reply.
struct SplitList {
  // Exactly one of the two is set, so a caller tests `error` first and may use `list` without a
  // check after that.
  std::optional<Json> list;
  std::optional<core::Response> error;
};

SplitList split_list(core::App& app, const core::Request& req, const std::string& job_id, const std::string& column) {
  const auto text = read_column(app, job_id, column);
  // An unknown job and an empty column both give 404, while text that is no JSON array gives 500,
  // since then the record itself cannot be read. An empty array passes here, and the caller's
  // range check turns down every index with a count of 0.
  if (!text || text->empty()) return {std::nullopt, error_reply(app, req, 404, "err_no_split_paths_recorded")};
  auto parsed = util::lenient_parse(*text);
  if (!parsed || !parsed->is_array()) return {std::nullopt, error_reply(app, req, 500, "err_invalid_split_paths_data")};
  return {std::move(*parsed), std::nullopt};
}

// The index must already be checked against the list's size. An entry that is not text becomes an
// empty path instead of throwing.
std::string path_at(const Json& list, size_t index) {
  const Json& v = list[index];
  return v.is_string() ? v.get<std::string>() : "";
}

core::Response open_job_source(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  std::optional<Json> row;
  {
    // The block ends the connection's life before the disk is looked at, so a slow drive does not
    // keep it open.
    core::Connection conn = db::get_db(app);
    row = conn.query_one("SELECT original_path, source_path FROM jobs WHERE id = ?", {job_id});
  }
  if (!row) return error_reply(app, req, 404, "err_no_source_path_recorded");
  std::string path = column_text(*row, "original_path");
  // source_path stands in only when no original_path is recorded. A recorded original that has
  // gone from the disk gives 404 without trying source_path.
  if (path.empty()) path = column_text(*row, "source_path");
  if (path.empty()) return error_reply(app, req, 404, "err_no_source_path_recorded");
  if (!is_file(app, path)) return error_reply(app, req, 404, "err_file_no_longer_exists");
  return reveal(app, req, path);
}

core::Response open_job_file(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const Json body = core::json_body_object(req);
  const Json field_raw = util::get_or(body, "field", "");
  // A field that is not text is written out as JSON, so 5 becomes "5", matches no table and can be
  // named in the error.
  const std::string field = field_raw.is_string() ? field_raw.get<std::string>() : util::py_dumps(field_raw);
  // Without an index the first file of a split list is meant.
  const Json index = util::get_or(body, "index", 0);
  std::string path;
  if (auto split = SPLIT_FIELDS.find(field); split != SPLIT_FIELDS.end()) {
    SplitList paths = split_list(app, req, job_id, split->second);
    if (paths.error) return std::move(*paths.error);
    const size_t count = paths.list->size();
    // The type is tested first because get<int64_t> is meant for numbers only, and the sign before
    // the cast to an unsigned size. With 3 files, 0 to 2 pass, while 3, -1, 1.0 and "1" are
    // refused.
    const bool ok = index.is_number_integer() && index.get<int64_t>() >= 0 &&
                    static_cast<size_t>(index.get<int64_t>()) < count;
    if (!ok) {
      const std::string shown = index.is_string() ? index.get<std::string>() : util::py_dumps(index);
      return no_such_page_reply(app, req, shown, count);
    }
    path = path_at(*paths.list, static_cast<size_t>(index.get<int64_t>()));
  } else if (OPEN_FIELDS.count(field)) {
    const auto value = read_column(app, job_id, field);
    if (!value || value->empty()) return error_reply(app, req, 404, "err_no_file_path_recorded");
    path = *value;
  } else {
    return unknown_field_reply(app, req, body.contains("field") ? std::optional<std::string>(field) : std::nullopt);
  }
  if (!is_file(app, path)) return error_reply(app, req, 404, "err_file_no_longer_exists");
  return reveal(app, req, path);
}

core::Response download_job_file(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const std::string field = req.query_arg("field");
  std::string path;
  if (auto split = SPLIT_FIELDS.find(field); split != SPLIT_FIELDS.end()) {
    // Unlike open_job_file, a download has no default index. Its presence and form are checked
    // before the database is read.
    if (!req.has_query("index")) return error_reply(app, req, 400, "err_index_required_for_split_fields");
    const auto index = util::parse_int(util::trim(req.query_arg("index")));
    if (!index) return error_reply(app, req, 400, "err_index_must_be_integer");
    SplitList paths = split_list(app, req, job_id, split->second);
    if (paths.error) return std::move(*paths.error);
    const size_t count = paths.list->size();
    if (*index < 0 || static_cast<size_t>(*index) >= count)
      return no_such_page_reply(app, req, std::to_string(*index), count);
    path = path_at(*paths.list, static_cast<size_t>(*index));
  } else if (DOWNLOAD_FIELDS.count(field)) {
    const auto value = read_column(app, job_id, field);
    if (!value || value->empty()) return error_reply(app, req, 404, "err_no_file_path_recorded");
    path = *value;
  } else {
    return unknown_field_reply(app, req, req.has_query("field") ? std::optional<std::string>(field) : std::nullopt);
  }
  // A split entry that is not text arrives here as an empty path and is answered before the folder
  // lookup.
  if (path.empty()) return error_reply(app, req, 404, "err_file_no_longer_exists_at", {{"fpath", path}});
  const db::OwnedFolders owned(app, db::FileAccess::read);
  const auto real = owned.resolve(path);
  // A path that does not resolve because its folder gave no answer gets 503, as a later try may
  // succeed; any other unresolved path gets 403. The 503 test has to come first, or such a folder
  // would be reported as outside the program's folders.
  if (!real && owned.in_unanswered_folder(path)) return error_reply(app, req, 503, "err_folder_unanswered");
  if (!real) return error_reply(app, req, 403, "err_file_outside_program_folders");
  if (!platform::is_file(app.files(), *real))
    return error_reply(app, req, 404, "err_file_no_longer_exists_at", {{"fpath", path}});
  const fs::path local = platform::local_path(path);
  // The bytes come from the resolved path, the same one that was just checked, while the content
  // type and the attachment's name come from the recorded path, so the reader sees the name the
  // job knows.
  core::Response res = core::Response::send_file(*real, core::guess_content_type(local));
  res.set_header("Content-Disposition", web::attachment_disposition(local.filename().string()));
  return res;
}

}  // namespace

void register_job_file_routes(core::App& app, core::HandlerMap& handlers) {
  // The handlers keep a reference to `app`, so it must outlive the handler map.
  handlers["open_job_source"] = [&app](core::Request& req) { return open_job_source(app, req); };
  handlers["open_job_file"] = [&app](core::Request& req) { return open_job_file(app, req); };
  handlers["download_job_file"] = [&app](core::Request& req) { return download_job_file(app, req); };
}

}  // namespace tollmark::jobs
