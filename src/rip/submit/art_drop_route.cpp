/*
 * Answers the list, upload and delete requests for one device's inbox. The device name is settled
 * first, and the row lookups are bound to it. An upload stores each file on its own, gathers
 * refusals beside successes and then describes the stored files through the same listing a plain
 * look returns. A delete takes the row away first and then leaves the file to the library's
 * garbage collection. Replies built here pass through one helper that sets the device cookie.
 */
#include "rip/submit/art_drop_route.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/i18n.hpp"
#include "core/write_refusal.hpp"
#include "db/library_gc.hpp"
#include "db/schema.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/write_error.hpp"
#include "rip/presets/route_support.hpp"
#include "rip/submit/art_drop_store.hpp"
#include "rip/submit/art_files.hpp"
#include "rip/submit/device_names.hpp"
#include "rip/submit/pdf_geometry.hpp"
#include "util/log.hpp"
#include "web/form_upload.hpp"

namespace fs = std::filesystem;

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// An unset mtime means the file could not be read from disk; the size then comes from the drop's
// row, or is 0 when the row holds no number.
struct FileFacts {
  int64_t size = 0;
  std::optional<double> mtime;
};

FileFacts file_facts(platform::FileSystem& files, const std::string& path, const Json& row) {
  FileFacts f;
  platform::FileStatus st;
  if (!files.status(path, st) && st.kind == platform::FileKind::file) {
    f.size = static_cast<int64_t>(st.size);
    f.mtime = platform::epoch_seconds(st.write_time);
  } else {
    const Json stored = row.value("size_bytes", Json());
    f.size = stored.is_number() ? stored.get<int64_t>() : 0;
  }
  return f;
}

Json art_drop_entry(core::App& app, const Json& row, const std::map<std::string, Json>& job_index) {
  const std::string path = util::get_text(row, "library_path", "");
  const FileFacts facts = file_facts(app.files(), path, row);
  rip::PageSize page;
  // The page-size cache recognises a file by its size and modification time, so without a live
  // time there is no lookup and both page dimensions stay null.
  if (facts.mtime) page = app.service<rip::ArtPageSizes>()->lookup(path, facts.size, *facts.mtime);
  // "modified" carries the time of the drop, not the file's write time, which is used for the
  // cache alone. "copying" can be constant because a row is written only after the library has
  // taken the file.
  Json entry{{"name", row.value("name", Json(""))},
             {"path", path},
             {"size_bytes", facts.size},
             {"modified", row.value("dropped_at", Json(nullptr))},
             {"page_h_in", optional_number(page.height_in)},
             {"page_w_in", optional_number(page.width_in)},
             {"copying", false},
             {"drop_id", row.value("id", Json(""))}};
  // The index is keyed by art_job_key, so the path has to go through the same function. A file
  // without a job gets neither key, rather than null values.
  const auto job = job_index.find(rip::art_job_key(path));
  if (job != job_index.end()) {
    entry["ripped_at"] = job->second.value("at", Json(nullptr));
    entry["job_status"] = job->second.value("status", Json(nullptr));
  }
  return entry;
}

// Setting the cookie with each reply also restarts its lifetime, so a device that keeps calling
// keeps its name.
core::Response art_drop_answer(core::App& app, const Json& payload, int status, const std::string& device) {
  core::Response res = core::Response::json(payload, status);
  core::Cookie c;
  c.name = DEVICE_COOKIE;
  c.value = device_cookie_value(app, device);
  c.max_age = DEVICE_COOKIE_MAX_AGE;
  c.same_site = "Lax";
  c.secure = false;
  c.http_only = true;
  c.path = "/";
  res.set_cookie(std::move(c));
  return res;
}

Json rejection(const std::string& name, const char* code, const std::string& error) {
  return Json{{"name", name}, {"code", code}, {"error", error}};
}

core::Response art_drop_post(core::App& app, core::Request& req, const std::string& device) {
  // These pointers refer into req.files, which must stay unchanged while they are in use. Parts
  // with another field name or an empty file name are passed over; browsers send the latter when
  // no file was chosen.
  std::vector<const core::UploadedFile*> uploads;
  for (const auto& f : req.files)
    if (f.field == "file" && !f.filename.empty()) uploads.push_back(&f);
  if (uploads.empty())
    return art_drop_answer(
        app, Json{{"error", translate(app, "error_no_file_uploaded")}, {"code", "no_file"}, {"device", device}}, 400,
        device);

  std::vector<Json> stored;
  Json rejected = Json::array();
  // The answer when nothing was stored: the caller's file refused (400), or the disk full (507) or
  // failing (500) for one of them.
  int refused_status = 400;
  for (const auto* up : uploads) {
    // A name past the bound is refused as a send refuses it, never kept cut.
    if (up->filename.size() > web::MAX_UPLOAD_NAME_BYTES) {
      Json r = rejection(up->filename, "file_name_too_long",
                         core::fill(translate(app, "err_file_name_too_long"), Json{{"max", web::MAX_UPLOAD_NAME_BYTES}}));
      // The bound is given as a number too, so a client need not pick it out of the translated
      // text.
      r["max"] = web::MAX_UPLOAD_NAME_BYTES;
      rejected.push_back(std::move(r));
      // The statuses rank 507, 500, 422, 400, and a weaker one does not replace a stronger one: a
      // name that is too long after a full disk leaves 507 standing.
      if (refused_status == 400) refused_status = 422;
      continue;
    }
    try {
      stored.push_back(art_drop_store(app, *up, device));
    } catch (const ArtDropNotPdf& e) {
      rejected.push_back(rejection(up->filename, "not_pdf", e.what()));
    } catch (const std::exception& e) {
      const bool storage = dynamic_cast<const ArtDropStorageError*>(&e) || dynamic_cast<const core::DbError*>(&e) ||
                           dynamic_cast<const std::system_error*>(&e);
      // Only storage failures become a rejection of the single file. Anything else ends the
      // request, while files stored earlier in the loop stay stored.
      if (!storage) throw;
      log::warning("Art drop: could not store " + up->filename + ": " + e.what());
      const auto write = platform::write_failure_in(e);
      const auto* db_error = dynamic_cast<const core::DbError*>(&e);
      const auto* system = dynamic_cast<const std::system_error*>(&e);
      // A full disk can surface as a failed file write, a database error or a plain system error,
      // so all three are asked.
      if ((write && write->disk_full()) || (db_error && db_error->disk_full()) || (system && platform::is_disk_full(system->code()))) {
        rejected.push_back(rejection(up->filename, "disk_full", translate(app, core::DISK_FULL_KEY)));
        refused_status = 507;
        continue;
      }
      rejected.push_back(rejection(
          up->filename, "not_saved",
          core::fill(translate(app, "err_art_drop_not_saved"), Json{{"name", up->filename}})));
      if (refused_status != 507) refused_status = 500;
    }
  }
  if (!stored.empty())
    log::info("Art drop: " + std::to_string(stored.size()) + " file(s) from " + device);

  // Read after the loop so that it contains the new rows. The entries under "files" are picked
  // from it by drop id and so agree with the group. The same content sent twice in one request
  // yields the same row twice, and its entry is listed twice.
  const Json group = art_drop_group(app, device);
  Json files = Json::array();
  for (const Json& row : stored) {
    const Json id = row.value("id", Json(""));
    for (const Json& entry : group["files"])
      if (entry["drop_id"] == id) {
        files.push_back(entry);
        break;
      }
  }
  // One listed file is enough for success: with three uploads of which one is refused, the answer
  // is 200 with two entries in "files" and one in "rejected".
  const bool ok = !files.empty();
  Json body{{"ok", ok}, {"device", device}, {"files", files}, {"group", group}, {"rejected", rejected}};
  // A refusal names what was refused and why; the drops it lists (with where they are kept) come
  // with the next look.
  if (!ok) body.erase("group");
  if (!ok) {
    if (!rejected.empty()) {
      // The rejection that decided the answer's status speaks for it.
      const char* decisive = refused_status == 507   ? "disk_full"
                             : refused_status == 500 ? "not_saved"
                             : refused_status == 422 ? "file_name_too_long"
                                                     : "not_pdf";
      // If a text file is refused first and a PDF then meets a full disk, the status is 507 and
      // the message is the PDF's, although its rejection comes second.
      const Json* told = &rejected[0];
      for (const Json& r : rejected)
        if (r["code"] == decisive) {
          told = &r;
          break;
        }
      body["error"] = (*told)["error"];
      body["code"] = (*told)["code"];
      if (told->contains("max")) body["max"] = (*told)["max"];
    } else {
      body["error"] = translate(app, "error_no_file_uploaded");
      body["code"] = "no_file";
    }
  }
  return art_drop_answer(app, body, ok ? 200 : rejected.empty() ? 400 : refused_status, device);
}

core::Response art_drop_delete(core::App& app, core::Request& req, const std::string& device) {
  const std::string id = util::get_text(req.json_object(), "id", "");
  std::optional<Json> row;
  {
    core::Connection conn = art_drop_db(app);
    // Matching the device as well means that another device's drop id is answered like an unknown
    // one, with 404.
    row = conn.query_one("SELECT * FROM art_drops WHERE id = ? AND device = ?", {id, device});
    if (row) conn.execute("DELETE FROM art_drops WHERE id = ?", {id});
  }
  if (!row)
    return art_drop_answer(
        app, Json{{"error", translate(app, "err_file_not_found")}, {"code", "not_found"}, {"device", device}}, 404,
        device);
  // The drop's file goes with its row when nothing else names it. A removal the disk refuses puts
  // the row back, so the drop stays as it was and the refusal is told.
  platform::WriteError refused;
  // The row must be gone by now, since a row that still names the file would count as a reference
  // to it. The scope above has also ended the first connection.
  db::library_gc(app, std::vector<std::string>{util::get_text(*row, "library_path", "")}, &refused);
  if (refused) {
    std::string names, marks;
    std::vector<core::Value> params;
    // The columns come from the deleted row itself, which was read with SELECT *, so the whole row
    // returns, including its id and drop time, and keeps its place in the listing. Names and
    // question marks are built in step with the parameters.
    for (const auto& [column, value] : row->items()) {
      names += (names.empty() ? "" : ", ") + core::quote_ident(column);
      marks += marks.empty() ? "?" : ", ?";
      params.emplace_back(value);
    }
    art_drop_db(app).execute("INSERT INTO art_drops (" + names + ") VALUES (" + marks + ")", params);
    throw core::write_refusal(refused, "Art drop delete", "err_files_not_removed", "not_removed");
  }
  return art_drop_answer(app, Json{{"ok", true}, {"device", device}, {"group", art_drop_group(app, device)}}, 200,
                         device);
}

}  // namespace

// Lists the newest drop first. A row whose library file is not on disk is left out of the listing
// but stays in the table.
Json art_drop_group(core::App& app, const std::string& device) {
  std::vector<Json> rows;
  {
    core::Connection conn = art_drop_db(app);
    rows = conn.query("SELECT * FROM art_drops WHERE device = ? ORDER BY dropped_at DESC", {device});
  }
  // Built once for all rows, since each call reads the whole list of jobs that were not removed.
  const auto job_index = rip::art_job_index(app);
  Json files = Json::array();
  for (const Json& row : rows) {
    if (platform::is_file(app.files(), util::get_text(row, "library_path", ""))) files.push_back(art_drop_entry(app, row, job_index));
  }
  // The same keys as art_group gives a watched folder, plus "drop". The state fields are constants
  // because no folder is being watched here.
  return Json{{"path", ART_DROP_GROUP_PREFIX + device},
              {"name", device},
              {"files", files},
              {"subfolders", Json::array()},
              {"missing", false},
              {"state", "ok"},
              {"last_seen", nullptr},
              {"scanning", false},
              {"code", ""},
              {"target", device},
              {"drop", true}};
}

void register_art_drop_routes(core::App& app, core::HandlerMap& handlers) {
  // The handler keeps a reference to the app, which must therefore outlive the handler map. A
  // method other than POST or DELETE gets the listing.
  handlers["art_drop"] = [&app](core::Request& req) {
    const std::string device = art_drop_device_name(app, req);
    if (req.method == "POST") return art_drop_post(app, req, device);
    if (req.method == "DELETE") return art_drop_delete(app, req, device);
    return art_drop_answer(app, Json{{"ok", true}, {"device", device}, {"group", art_drop_group(app, device)}}, 200,
                           device);
  };
}

}  // namespace tollmark::rip
