// Scan-code copies of matched ripped files: "{code}-{part}-1.isi" in the scan-code folder, and the
// code recorded on the job (one code for a job of one page, a list of page entries for a split job).
#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/artifacts.hpp"
#include "db/scan_codes.hpp"
#include "db/schema.hpp"
#include "isi/isi_naming.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/publish.hpp"
#include "platform/paths.hpp"
#include "rip/ripped/isi_process.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

// The page number of a "_pgN" ending (any case) of a base name; nullopt without one.
std::optional<int64_t> page_from_suffix(const std::string& base) {
  size_t end = base.size(), digits = end;
  while (digits > 0 && base[digits - 1] >= '0' && base[digits - 1] <= '9') --digits;
  if (digits == end || digits < 3 || !util::iequals(std::string_view(base).substr(digits - 3, 3), "_pg"))
    return std::nullopt;
  return util::parse_int(std::string_view(base).substr(digits));
}

// Copies `fpath` into the scan-code folder under the first free name; logs a failure (and tells the
// probe of an operating-system error) and answers nullopt then.
std::optional<fs::path> place_copy(core::App& app, const fs::path& fpath, const std::string& folder,
                                   const std::string& name, const std::string& what) {
  try {
    return net::publish_new_file(app.files(), fpath, platform::local_path(folder), name);
  } catch (const std::exception& e) {
    if (dynamic_cast<const net::OsError*>(&e) || dynamic_cast<const std::system_error*>(&e))
      app.service<net::FolderProbe>()->note_failure(folder, e);
    log::warning("ISIWatcher: scan code copy failed" + what + ": " + e.what());
    return std::nullopt;
  }
}

// The stored scan_code as a list of entries (a plain code, or other JSON, kept as one element).
Json scan_code_list(const std::string& stored) {
  if (stored.empty()) return Json::array();
  const auto parsed = util::lenient_parse(stored);
  if (!parsed) return Json::array({stored});
  if (parsed->is_array()) return *parsed;
  return util::truthy(*parsed) ? Json::array({*parsed}) : Json::array();
}

}  // namespace

void generate_scan_code(core::App& app, const std::string& job_id, const fs::path& fpath, int64_t split_page_count,
                        const std::optional<JobFacts>& job) {
  if (!util::truthy(app.settings.get("scan_code_enabled", false))) return;
  const Json folder_json = app.settings.get("scan_code_folder", "");
  const std::string folder = folder_json.is_string() ? folder_json.get<std::string>() : "";
  const Json part_map = app.settings.get("scan_code_part_map", Json::object());
  const std::string category = job ? job->category : db::db_get_job_category(app, job_id);
  const std::string part = category.empty() ? "" : util::get_text(part_map, category);
  if (part.empty()) {
    if (!category.empty())
      log::warning("ISIWatcher: no scan code part name mapped for category '" + category + "', skipping scan code");
    return;
  }

  if (split_page_count == 1) {
    if (folder.empty() || !net::folder_ready(app, folder)) return;
    // The code is drawn, the copy placed and the code stored under the scan-code lock, so two
    // files never get one code; a failed copy stores nothing.
    db::db_take_scan_code(app, [&](const std::string& code) {
      const std::string name = code + "-" + part + "-1.isi";
      const auto placed = place_copy(app, fpath, folder, name, "");
      if (!placed) return;
      try {
        auto conn = db::get_db(app);
        conn.execute("UPDATE jobs SET scan_code = ? WHERE id = ?", {code, job_id});
      } catch (const std::exception& e) {
        log::warning(std::string("ISIWatcher: scan code copy failed: ") + e.what());
        return;
      }
      log::info("ISIWatcher: scan code " + code + " -> " + placed->filename().string() + " in " + folder);
    });
    return;
  }

  const std::string file_name = fpath.filename().string();
  const auto page = page_from_suffix(isi::strip_isi_suffix(file_name));
  if (!page) {
    log::warning("ISIWatcher: could not determine page number from ISI " + file_name);
    return;
  }
  const std::string pg = std::to_string(*page);
  const std::string code = db::db_take_scan_code(app, [&](const std::string& drawn) {
    auto conn = db::get_db(app);
    std::string page_file;
    const auto row = conn.query_one("SELECT split_output_paths FROM jobs WHERE id = ?", {job_id});
    const std::string stored = row ? util::get_text(*row, "split_output_paths") : "";
    const Json outputs = db::json_list(std::string_view(stored));
    if (*page >= 1 && static_cast<size_t>(*page) <= outputs.size() && outputs[*page - 1].is_string()) {
      const std::string p = outputs[*page - 1].get<std::string>();
      const size_t cut = p.find_last_of("/\\");
      page_file = cut == std::string::npos ? p : p.substr(cut + 1);
    }
    if (!folder.empty() && net::folder_ready(app, folder))
      place_copy(app, fpath, folder, drawn + "-" + part + "-1.isi", " for pg" + pg);
    core::Transaction tx(conn);
    const auto cur = conn.query_one("SELECT scan_code FROM jobs WHERE id = ?", {job_id});
    Json list = scan_code_list(cur ? util::get_text(*cur, "scan_code") : "");
    list.push_back(Json{{"page", *page}, {"code", drawn}, {"file", page_file}});
    conn.execute("UPDATE jobs SET scan_code = ? WHERE id = ?", {util::py_dumps(list), job_id});
    tx.commit();
  });
  log::info("ISIWatcher: multi-page scan code pg" + pg + " -> " + code + " for job " + job_id);
}

}  // namespace tollmark::rip
