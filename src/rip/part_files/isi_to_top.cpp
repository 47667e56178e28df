// Re-stamping ripped files to the top of a printer folder, and POST /api/jobs/<job_id>/bump-isi.
#include "rip/part_files/isi_to_top.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "parts/part_folder_answer.hpp"
#include "parts/part_printer_folder.hpp"
#include "parts/printer_isi_files.hpp"
#include "net/publish.hpp"
#include "platform/file_names.hpp"
#include "platform/file_system.hpp"
#include "platform/paths.hpp"
#include "isi/rip_tokens.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "core/http.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

// Sorts files without a recorded page behind the recorded ones, as long as page numbers stay below
// it.
constexpr int64_t UNRECORDED_PAGE = 1000000;

// Cuts at the last separator of either kind. A file directly under "/" keeps that slash as its
// parent, and a bare file name gives an empty text.
std::string parent_text(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
}

std::string join_paths(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) out += (i ? ", '" : "'") + paths[i] + "'";
  return out + "]";
}

// The files are resolved here to choose the right error reply, and again inside
// stamp_job_isi_to_top, which works from the job row alone.
core::Response bump_job_isi(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  std::optional<Json> row;
  {
    // The block ends the connection before the folder work starts, which may be slow.
    core::Connection conn = db::get_db(app);
    row = conn.query_one("SELECT * FROM jobs WHERE id = ?", {job_id});
  }
  if (!row) throw core::HttpError(404, "err_job_not_found");
  const auto [found, problem] = parts::resolve_job_printer_isi_paths(app, *row);
  // None found in a part folder that does not answer is no file gone.
  if (found.empty() && parts::folder_does_not_answer(app, parts::isi_printer_folder_for_job(app, *row)))
    return parts::part_folder_unreachable_reply(app, &req);
  if (!problem.empty()) return core::Response::json(Json{{"error", problem}, {"code", "isi_not_found"}}, 404);
  const auto stamped = stamp_job_isi_to_top(app, *row);
  // Fails only when not one file could be stamped. If two of three succeed, the reply is ok with
  // "touched" 2.
  if (stamped.empty()) throw core::HttpError(500, "err_could_not_update_isi_files");
  log::info("Bumped " + std::to_string(stamped.size()) + " ISI file(s) for job " + job_id + ": " + join_paths(stamped));
  Json names = Json::array();
  for (const auto& p : stamped) names.push_back(isi::last_path_component(p));
  return core::Response::json(Json{{"ok", true}, {"touched", stamped.size()}, {"files", std::move(names)}});
}

}  // namespace

// Answers a time no older than `now` and later than the entries already in the folder. With now
// 1000 and a newest entry of 1500 the result is 1500 plus BUMP_MARGIN_S; with a newest entry well
// before now it is 1000. The job's own files count too, so a repeated bump moves on from the last
// one.
double bump_stamp_for_folder(platform::FileSystem& files, const std::string& folder, double now) {
  if (now == 0) now = util::now_epoch();
  const fs::path dir = platform::local_path(folder);
  std::vector<platform::FolderEntry> entries;
  // A folder that cannot be listed does not stop the bump; the current time is used instead.
  if (files.list_folder(dir, entries)) return now;
  bool any = false;
  double newest = 0;
  for (const auto& e : entries) {
    // Files still being published are left out, so their times do not push the stamp forward.
    if (e.name.ends_with(net::PUBLISH_TEMP_SUFFIX) || e.name.ends_with(net::PUBLISH_CHECK_SUFFIX)) continue;
    std::error_code fe;
    const double t = rip::file_mtime_epoch(files, dir / e.name, fe);
    if (fe) continue;
    newest = any ? std::max(newest, t) : t;
    any = true;
  }
  return any ? std::max(now, newest + BUMP_MARGIN_S) : now;
}

// Orders by page number, then by place in `paths`. Recorded pages 2, none and 1 give the pairs
// (2,0), (1000000,1), (1,2), which sort to the third path, the first, the second.
std::vector<std::string> job_isi_page_order(core::App& app, const std::string& job_id,
                                            const std::vector<std::string>& paths) {
  std::map<std::string, int64_t> page_of;
  try {
    core::Connection conn = db::get_db(app);
    auto st = conn.prepare(
        "SELECT actual_path, page_num FROM job_artifacts WHERE job_id = ? AND role IN ('hmi_copy', 'isi') AND "
        "COALESCE(actual_path, '') != ''");
    st.bind(1, job_id);
    while (st.step()) {
      // A row without a page number, or with 0, stands for page 1.
      const int64_t page = st.is_null(1) || st.get_int64(1) == 0 ? 1 : st.get_int64(1);
      const std::string key = db::isi_path_key(st.get_text(0));
      auto [it, fresh] = page_of.try_emplace(key, page);
      // Several rows may name the same file; the lowest page wins, whatever order the rows come
      // in.
      if (!fresh) it->second = std::min(it->second, page);
    }
  } catch (const core::DbError&) {
    // Without the database the order is lost but not the bump: the paths are stamped in the order
    // given.
    return paths;
  }
  std::vector<std::pair<int64_t, size_t>> keyed;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto it = page_of.find(db::isi_path_key(paths[i]));
    keyed.emplace_back(it != page_of.end() ? it->second : UNRECORDED_PAGE, i);
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  for (const auto& [page, i] : keyed) out.push_back(paths[i]);
  return out;
}

// Later stamps go to earlier pages, so page 1 ends up newest. Answers the paths that were really
// stamped, in page order; an empty answer means a problem with the paths or that each attempt
// failed.
std::vector<std::string> stamp_job_isi_to_top(core::App& app, const Json& job) {
  const auto [found, problem] = parts::resolve_job_printer_isi_paths(app, job);
  if (!problem.empty()) return {};
  const std::string job_id = util::get_text(job, "id");
  const auto ordered = job_isi_page_order(app, job_id, found);
  const size_t n = ordered.size();
  std::map<std::string, double> base_of;
  std::vector<std::string> stamped;
  for (size_t i = 0; i < n; ++i) {
    const std::string& path = ordered[i];
    const std::string folder = parent_text(path);
    auto base = base_of.find(folder);
    // The base is measured once per folder, before its first stamp. Measured again for each file,
    // it would include the stamps just set and turn the page order round.
    if (base == base_of.end()) base = base_of.emplace(folder, bump_stamp_for_folder(app.files(), folder)).first;
    // With three files the first gets the base plus 3 steps, the second plus 2, the last plus 1.
    // The count runs over the whole job, so files spread over folders leave gaps but keep their
    // order.
    const double stamp = base->second + static_cast<double>(n - i) * BUMP_PAGE_STEP_S;
    try {
      // Noted before the time changes, so the new time is not on disk before its note exists.
      rip::note_isi_touched(app, path, stamp);
      platform::throw_if_failed(platform::set_file_times(app.files(), platform::local_path(path), stamp));
      stamped.push_back(path);
    } catch (const fs::filesystem_error& e) {
      // One file that cannot be stamped is logged and left out of the answer; the rest still get
      // their stamps.
      log::warning("Could not bump ISI file for job " + job_id + ": " + path + ": " + e.what());
    }
  }
  return stamped;
}

void register_isi_to_top_routes(core::App& app, core::HandlerMap& handlers) {
  // The handler holds `app` by reference, so `app` must outlive the handler map.
  handlers["bump_job_isi"] = [&app](core::Request& req) { return bump_job_isi(app, req); };
}

}  // namespace tollmark::rip
