#include "jobs/history/job_edit_routes.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/db_failed_write.hpp"
#include "core/http.hpp"
#include "core/request_body.hpp"
#include "db/artifacts.hpp"
#include "db/owned_paths.hpp"
#include "db/schema.hpp"
#include "hmi/copy_renames.hpp"
#include "isi/rip_tokens.hpp"
#include "jobs/history/route_body.hpp"
#include "net/folder_probe.hpp"
#include "net/net_paths.hpp"
#include "parts/part_printer_folder.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace {

// A print-settings value its column cannot take; names the field.
struct InvalidField {
  std::string field;
};

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

core::Value whole_number(const std::string& key, const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    auto d = finite(v.get<double>());
    if (!d || std::fabs(*d) > 9.2e18) throw InvalidField{key};
    return static_cast<int64_t>(std::trunc(*d));
  }
  if (v.is_string()) {
    if (auto n = util::parse_int(util::trim(v.get<std::string>()))) return *n;
  }
  throw InvalidField{key};
}

// 1/0 of a flag: booleans, numbers and null by their truth; a text or a list is refused.
core::Value flag(const std::string& key, const Json& v) {
  if (v.is_string() || v.is_array() || v.is_object()) throw InvalidField{key};
  return util::truthy(v) ? 1 : 0;
}

// A flag that may be unset: null or "" is NULL.
core::Value optional_flag(const std::string& key, const Json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return nullptr;
  return flag(key, v);
}

core::Value optional_number(const std::string& key, const Json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return nullptr;
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) {
    if (auto d = finite(v.get<double>())) return *d;
    throw InvalidField{key};
  }
  if (v.is_string()) {
    if (auto d = util::parse_double(util::trim(v.get<std::string>())); d && std::isfinite(*d)) return *d;
  }
  throw InvalidField{key};
}

// Notes past JOB_NOTES_MAX_BYTES: refused 413 naming the field and the limit.
struct NotesTooLong {};

core::Value notes_value(const std::string& key, const Json& v) {
  if (v.is_array() || v.is_object()) throw InvalidField{key};
  if (v.is_string() && v.get_ref<const std::string&>().size() > JOB_NOTES_MAX_BYTES) throw NotesTooLong{};
  return core::Value(v);
}

core::Response notes_too_long(core::App& app, core::Request& req) {
  return error_reply(app, req, 413, "err_field_too_long", {{"field", "notes"}, {"max", std::to_string(JOB_NOTES_MAX_BYTES)}},
                     Json{{"field", "notes"}, {"max", JOB_NOTES_MAX_BYTES}});
}

constexpr const char* NUMBER_FIELDS[] = {"print_gap_mm",     "lamp_pin1_pct",       "lamp_pin2_pct",  "lamp_pin3_pct",
                                         "final_cure_scale", "artwork_y_offset_mm", "pin3_offset_mm"};

core::Response update_job_notes(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const Json body = core::json_body_object(req);
  const Json notes = body.contains("notes") ? body["notes"] : Json("");
  if (notes.is_string() && notes.get_ref<const std::string&>().size() > JOB_NOTES_MAX_BYTES) return notes_too_long(app, req);
  int64_t changed = 0;
  try {
    if (notes.is_array() || notes.is_object()) throw std::invalid_argument("notes must be text, a number or null");
    core::Connection conn = db::get_db(app);
    changed = conn.execute("UPDATE jobs SET notes = ? WHERE id = ?", {core::Value(notes), job_id});
  } catch (const std::exception& e) {
    log::warning("DB notes update failed for job " + job_id + ": " + e.what());
    if (core::is_told_db_error(e)) throw;
    return error_reply(app, req, 500, "err_job_change_not_saved");
  }
  // A job deleted meanwhile (on another device) takes no notes: told, not answered as saved.
  if (changed == 0) return error_reply(app, req, 404, "err_job_not_found");
  return core::Response::json(Json{{"ok", true}});
}

core::Response update_job_settings(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const Json body = core::json_body_object(req);
  std::vector<std::string> assignments;
  std::vector<core::Value> values;
  try {
    auto take = [&](const char* key, core::Value (*convert)(const std::string&, const Json&)) {
      auto it = body.find(key);
      if (it == body.end()) return;
      values.push_back(convert(key, *it));
      assignments.push_back(std::string(key) + " = ?");
    };
    take("opportunity", whole_number);
    take("mask_white", flag);
    take("mask_varnish", flag);
    take("notes", notes_value);
    take("primer_enable", optional_flag);
    take("glass_cure_mode", optional_flag);
    for (const char* key : NUMBER_FIELDS) take(key, optional_number);
  } catch (const InvalidField& bad) {
    return error_reply(app, req, 400, "err_invalid_field", {{"field", bad.field}}, Json{{"field", bad.field}});
  } catch (const NotesTooLong&) {
    return notes_too_long(app, req);
  }
  core::Connection conn = db::get_db(app);
  int64_t changed = 0;
  try {
    values.emplace_back(job_id);
    changed = assignments.empty() ? static_cast<int64_t>(conn.query_one("SELECT 1 FROM jobs WHERE id = ?", {job_id}).has_value())
                                  : conn.execute("UPDATE jobs SET " + util::join(assignments, ", ") + " WHERE id = ?", values);
  } catch (const std::exception& e) {
    log::warning("DB settings update failed for job " + job_id + ": " + e.what());
    if (core::is_told_db_error(e)) throw;
    return error_reply(app, req, 500, "err_job_change_not_saved");
  }
  // A job deleted meanwhile (on another device) takes no settings: told, not answered as saved.
  if (changed == 0) return error_reply(app, req, 404, "err_job_not_found");
  return core::Response::json(Json{{"ok", true}});
}

// The ripped file's new name: the new name's stem, the job's rip token when the old ripped file
// carried it (removal and clean-up find a job's files by it), and ".isi".
std::string renamed_isi_name(const std::string& new_name, const std::string& old_isi_path, const std::string& job_id) {
  const auto dot = new_name.rfind('.');
  std::string stem = dot == std::string::npos ? new_name : new_name.substr(0, dot);
  const std::string token = util::to_lower(isi::rip_token(job_id));
  const std::string old_base = util::to_lower(isi::last_path_component(old_isi_path));
  if (old_base.find(token) != std::string::npos && util::to_lower(stem).find(token) == std::string::npos)
    stem += "__" + isi::rip_token(job_id);
  return stem + ".isi";
}

// True when the name itself is there (a link not followed); false also when it cannot be looked at.
bool exists(platform::FileSystem& files, const std::string& path) {
  platform::FileStatus st;
  return !files.link_status(platform::local_path(path), st);
}

bool is_file(platform::FileSystem& files, const std::string& path) {
  return platform::is_file(files, platform::local_path(path));
}

// `name` in the folder of `path` (the path's own separator kept).
std::string sibling_path(const std::string& path, const std::string& name) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? name : path.substr(0, cut + 1) + name;
}

// Control characters and the characters Windows refuses in file names (the slashes and the colon
// have their own answer).
bool has_refused_character(const std::string& name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return true;
  return false;
}

struct Renamed {
  std::string from, to;
};

void rename_back(core::App& app, const std::vector<Renamed>& renamed) {
  for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
    const auto err = platform::rename_file(app.files(), platform::local_path(it->to), platform::local_path(it->from));
    if (err) log::warning("rename_job: could not rename " + it->to + " back: " + err.describe());
  }
}

core::Response rename_job(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const Json body = core::json_body_object(req);
  const Json raw = util::get_or(body, "new_name");
  const std::string new_name = util::trim(raw.is_string() ? raw.get<std::string>() : "");
  if (!raw.is_string() && !raw.is_null())
    return error_reply(app, req, 400, "err_invalid_field", {{"field", "new_name"}}, Json{{"field", "new_name"}});
  if (new_name.empty())
    return error_reply(app, req, 400, "err_new_name_required", {}, Json{{"code", "missing"}, {"field", "new_name"}});
  if (new_name.size() > JOB_NAME_MAX_BYTES)
    return error_reply(app, req, 413, "err_field_too_long", {{"field", "new_name"}, {"max", std::to_string(JOB_NAME_MAX_BYTES)}},
                       Json{{"field", "new_name"}, {"max", JOB_NAME_MAX_BYTES}});
  if (new_name.find_first_of("/\\:") != std::string::npos)
    return error_reply(app, req, 400, "err_new_name_must_be_filename");
  if (new_name[0] == '.') return error_reply(app, req, 400, "err_invalid_filename");
  if (has_refused_character(new_name)) return error_reply(app, req, 400, "err_new_name_bad_characters");
  if (isi::is_reserved_device_name(new_name)) return error_reply(app, req, 400, "err_new_name_reserved");

  core::Connection conn = db::get_db(app);
  auto row = conn.query_one("SELECT filename, isi_path, category, split_page_count FROM jobs WHERE id = ?", {job_id});
  if (!row) return error_reply(app, req, 404, "err_job_not_found");
  if (const Json pages = util::get_or(*row, "split_page_count"); pages.is_number() && pages.get<double>() > 1)
    return error_reply(app, req, 400, "err_multi_page_rename_not_supported");

  const std::string old_filename = column_text(*row, "filename");
  const std::string old_isi_path = column_text(*row, "isi_path");
  const std::string part = column_text(*row, "category");
  const std::string new_isi_fname = renamed_isi_name(new_name, old_isi_path, job_id);
  std::string new_isi_path = old_isi_path;
  std::vector<Renamed> renamed;
  const db::OwnedFolders guard(app, db::FileAccess::change);

  if (!old_isi_path.empty() && guard.admits(old_isi_path) && is_file(app.files(), old_isi_path)) {
    const std::string target = sibling_path(old_isi_path, new_isi_fname);
    if (exists(app.files(), target) && target != old_isi_path) return error_reply(app, req, 409, "err_file_name_already_exists");
    const auto err = platform::rename_file(app.files(), platform::local_path(old_isi_path), platform::local_path(target));
    if (err) {
      log::warning("rename_job " + job_id + ": ISI rename failed: " + err.describe());
      return error_reply(app, req, 500, "err_rename_failed_see_logs");
    }
    new_isi_path = target;
    renamed.push_back({old_isi_path, target});
  }

  const std::string printer_folder = parts::isi_printer_folder_for_category(app, part);
  if (!printer_folder.empty() && !old_isi_path.empty() && net::folder_ready(app, printer_folder)) {
    const std::string old_copy = net::join_folder_path(printer_folder, isi::last_path_component(old_isi_path));
    const std::string new_copy = net::join_folder_path(printer_folder, new_isi_fname);
    if (guard.admits(old_copy) && is_file(app.files(), old_copy) && !exists(app.files(), new_copy)) {
      const auto err = platform::rename_file(app.files(), platform::local_path(old_copy), platform::local_path(new_copy));
      if (err)
        log::warning("rename_job: printer-folder copy rename failed: " + err.describe());
      else
        renamed.push_back({old_copy, new_copy});
    }
  }

  // The row and every artifact that names a renamed file change together, or not at all (and
  // then the files get their old names back). A printer copy keeps its former name, by which a
  // print the printer logged before the rename is still linked; an adopted job follows its file
  // (else the next look at the printer folder would take it for gone).
  try {
    core::Transaction tx(conn);
    if (new_isi_path != old_isi_path)
      conn.execute("UPDATE jobs SET filename = ?, isi_path = ? WHERE id = ?", {new_name, new_isi_path, job_id});
    else
      conn.execute("UPDATE jobs SET filename = ? WHERE id = ?", {new_name, job_id});
    for (const auto& r : renamed) {
      if (r.from == r.to) continue;
      hmi::note_copy_renamed(conn, job_id, r.from);
      conn.execute("UPDATE job_artifacts SET actual_path = ? WHERE job_id = ? AND actual_path = ?",
                   {r.to, job_id, r.from});
      conn.execute("UPDATE jobs SET adopted_path = ? WHERE id = ? AND adopted = 1 AND adopted_path = ?", {r.to, job_id, r.from});
    }
    tx.commit();
  } catch (const std::exception& e) {
    log::warning("rename_job " + job_id + ": database update failed: " + e.what());
    rename_back(app, renamed);
    if (core::is_told_db_error(e)) throw;
    return error_reply(app, req, 500, "err_job_change_not_saved");
  }

  std::string line = "Job " + job_id + " renamed: '" + old_filename + "' -> '" + new_name + "'";
  if (!renamed.empty()) line += " (+" + std::to_string(renamed.size()) + " file(s) on disk)";
  log::info(line);
  Json files = Json::array();
  for (const auto& r : renamed) files.push_back(Json{{"from", r.from}, {"to", r.to}});
  return core::Response::json(Json{{"ok", true},
                                  {"old_filename", old_filename},
                                  {"new_filename", new_name},
                                  {"renamed_files", std::move(files)}});
}

}  // namespace

void register_job_edit_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["update_job_notes"] = [&app](core::Request& req) { return update_job_notes(app, req); };
  handlers["update_job_settings"] = [&app](core::Request& req) { return update_job_settings(app, req); };
  handlers["rename_job"] = [&app](core::Request& req) { return rename_job(app, req); };
}

}  // namespace tollmark::jobs
