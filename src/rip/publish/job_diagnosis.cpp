/*
 * Builds the JSON answer that tells where a job's ripped file is. diagnose_job reads the job row,
 * checks the files named by hot_paths, and loads the artifacts, which feed both the pipeline
 * summary and held_hint. The isi_parsed flag then chooses between hints about reaching the printer
 * folder and hints about a file that has not come back. Unmatched files are gathered last, from
 * the watcher's notes and then the stored rows, because their count may add one more hint.
 */
#include "rip/publish/job_diagnosis.hpp"

#include <cstdio>
#include <set>
#include <system_error>

#include "core/app.hpp"
#include "core/i18n.hpp"
#include "db/artifacts.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "parts/pipeline_summary.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/onyx_program.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

using util::get_or;
using util::get_text;

namespace {

// Accepts split_output_paths as JSON text or as an array. Text that does not parse to an array
// leaves the list empty, so the job falls back to output_path; with neither, the result is empty.
std::vector<std::string> hot_paths(const Json& job) {
  std::vector<std::string> out;
  Json list = Json::array();
  if (const Json raw = get_or(job, "split_output_paths"); raw.is_string() && !raw.get<std::string>().empty()) {
    if (auto parsed = util::lenient_parse(raw.get<std::string>()); parsed && parsed->is_array()) list = *parsed;
  } else if (raw.is_array()) {
    list = raw;
  }
  for (const auto& v : list) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  if (out.empty() && !get_text(job, "output_path").empty()) out.push_back(get_text(job, "output_path"));
  return out;
}

// The hint of a held or incomplete ripped file, from the first "isi" artifact that has one.
std::string held_hint(const Json& artifacts, const Translate& t) {
  for (const auto& a : artifacts) {
    if (get_text(a, "role") != "isi") continue;
    const std::string err = get_text(a, "error");
    // The bar is part of the match. An isi artifact with another error is passed over and the
    // search goes on to the next one.
    if (!err.starts_with("incomplete|") && !err.starts_with("held|") && !err.starts_with("unreadable|")) continue;
    // The fields are kind, name, size and reason: held|a.isi|2500000 gives the name "a.isi (2.5
    // MB)". Missing fields become empty text.
    const auto parts = util::split(err, '|');
    const std::string kind = parts.size() > 0 ? parts[0] : "";
    const std::string name = parts.size() > 1 ? parts[1] : "";
    const std::string size = parts.size() > 2 ? parts[2] : "";
    std::string size_part;
    // std::stod throws on text that holds no number, so a size with anything but digits is left
    // out and the name stands alone.
    if (!size.empty() && size.find_first_not_of("0123456789") == std::string::npos) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " (%.1f MB)", std::stod(size) / 1000000.0);
      size_part = buf;
    }
    if (kind == "unreadable")
      return core::fill(t("diag_isi_unreadable"), Json{{"name", name + size_part}, {"reason", parts.size() > 3 ? parts[3] : ""}});
    return core::fill(t(kind == "held" ? "diag_isi_held" : "diag_isi_incomplete"), Json{{"name", name + size_part}});
  }
  return "";
}

}  // namespace

std::optional<Json> diagnose_job(core::App& app, const std::string& job_id, const std::string& lang) {
  const Translate t = [&](const std::string& key) { return app.i18n.t(key, lang); };
  const auto job = db::db_get_job(app, job_id);
  if (!job) return std::nullopt;
  Json hot = Json::array();
  bool any_present = false;
  for (const auto& p : hot_paths(*job)) {
    const bool present = platform::exists(app.files(), platform::local_path(p));
    any_present = any_present || present;
    hot.push_back({{"name", fs::path(platform::local_path(p)).filename().string()}, {"present", present}});
  }
  const bool onyx = app.service<OnyxProgram>()->onyx_running_now();
  const auto all = db::db_get_artifacts_for_jobs(app, {job_id});
  const Json artifacts = all.count(job_id) ? all.at(job_id) : Json::array();
  const Json pipeline = parts::summarize_pipeline(app, *job, artifacts);
  // Just the number 1 counts as parsed; a missing flag, text or a boolean leads to the hints for a
  // file not yet received.
  const Json parsed_flag = get_or(*job, "isi_parsed", 0);
  const bool parsed = parsed_flag.is_number() && parsed_flag.get<double>() == 1;

  Json hints = Json::array();
  if (parsed) {
    const Json blocked = get_or(pipeline, "publish_blocked");
    if (blocked.is_null() || (blocked.is_object() && blocked.empty()) || blocked == false) {
      hints.push_back(t("diag_isi_received"));
    } else {
      const std::string folder = get_text(blocked, "folder");
      const std::string sentence = net::net_error_sentence(get_text(blocked, "code"), folder.empty() ? "" : net::unc_host(folder));
      hints.push_back(folder.empty() ? sentence
                                     : core::fill(t("diag_not_in_printer_folder"), Json{{"folder", folder}}) + " " + sentence);
    }
  } else {
    if (auto h = held_hint(artifacts, t); !h.empty()) hints.push_back(h);
    // The order matters: a RIP that is not running is told even when files are still in the hot
    // folder. While it runs, one file left out of several is enough for the hot-folder hint.
    hints.push_back(t(!onyx ? "diag_rip_not_running" : any_present ? "diag_still_in_hot_folder" : "diag_no_isi_back"));
  }

  Json unmatched = Json::array();
  std::set<std::string> listed;
  if (auto watcher = current_isi_watcher(app)) {
    for (const auto& [fname, note] : watcher->unmatched_notes()) {
      if (!platform::exists(app.files(), note.fpath)) continue;
      // Keeps the stored row of the same file from being listed again below. A note skipped
      // because its file is gone does not hide its row.
      listed.insert(db::isi_path_key(note.fpath.string()));
      unmatched.push_back({{"fname", fname},
                           {"path", note.fpath.string()},
                           {"resolution", get_text(note.parsed_isi, "resolution")},
                           {"gave_up_at", note.gave_up_at}});
    }
  }
  // A failed read costs just the stored rows: what the watcher gave stays in the list and the
  // diagnosis is still answered.
  try {
    for (const auto& item : list_unassigned_isis(app)) {
      if (listed.count(db::isi_path_key(get_text(item, "path")))) continue;
      unmatched.push_back({{"fname", get_text(item, "name")},
                           {"path", get_text(item, "path")},
                           {"resolution", get_text(item, "resolution")},
                           {"gave_up_at", get_text(item, "arrived_at")}});
    }
  } catch (const std::exception& e) {
    log::warning(std::string("diagnose: could not read unassigned ISIs: ") + e.what());
  }
  // The count covers the whole list, which is not narrowed to this job.
  if (!unmatched.empty() && !parsed)
    hints.push_back(app.i18n.t_count("diag_unmatched_isis", static_cast<long long>(unmatched.size()), lang));
  Json out = Json::object();
  out["job_id"] = job_id;
  out["pipeline"] = pipeline;
  out["hot_files"] = hot;
  out["onyx_running"] = onyx;
  out["isi_output_folder"] = get_text(app.settings.snapshot(), "isi_output_folder");
  out["unmatched_isis"] = unmatched;
  out["hints"] = hints;
  return out;
}

}  // namespace tollmark::rip
