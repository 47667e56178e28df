/*
 * Moves a waiting ripped file into its job's place in the part's folder and rewrites the records
 * to match. The target name is settled first, then the file is renamed or copied, and the database
 * is written only once that has worked. After that come the page's two artifact rows, the removal
 * of the earlier rip and the status of the waiting row. A placing that throws is returned as a
 * failure record, while an error from the database passes to the caller.
 */
#include "rip/publish/reripped.hpp"

#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/report_request.hpp"
#include "db/artifacts.hpp"
#include "db/isi_results.hpp"
#include "isi/isi_header.hpp"
#include "isi/isi_naming.hpp"
#include "isi/media_types.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/preset_code.hpp"
#include "net/publish.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_process.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/log.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

using util::get_or;
using util::get_text;

Json send_rerip(core::App& app, const Json& row, const std::string& src, const Json& job, const std::string& folder,
                const std::string& part) {
  const std::string job_id = get_text(job, "id");
  // A missing or non-integer page number counts as page 1, and so does zero or a negative one, so
  // the queries below get a page of at least 1.
  int64_t page = get_or(row, "page_num", 1).is_number_integer() ? get_or(row, "page_num", 1).get<int64_t>() : 1;
  if (page <= 0) page = 1;
  const std::string name = fs::path(src).filename().string();
  const auto parsed = isi::parse_isi_header(app.files(), src, app.settings);
  const Json header = parsed ? parsed->to_json() : Json::object();
  // Taken before the page's records are rewritten, because the repointing and the clean-up below
  // need the path of the earlier rip.
  const std::string replaced = job_page_isi(app, job_id, page);

  std::string earlier_copy;
  {
    // The connection lives only in this block, so it is not held through the file move and hashing
    // that follow.
    core::Connection conn = app.db.open();
    if (auto v = conn.scalar(
            "SELECT actual_path FROM job_artifacts WHERE job_id = ? AND page_num = ? AND role = 'hmi_copy' AND "
            "COALESCE(actual_path, '') != '' LIMIT 1",
            {job_id, page});
        v && v->is_string())
      earlier_copy = v->get<std::string>();
  }
  // Only the page's own earlier copy is ever overwritten; any other name is placed beside what the
  // folder already holds, so another job's file is never replaced.
  const bool replace_own_copy =
      !earlier_copy.empty() && isi::same_folder_path(fs::path(platform::local_path(earlier_copy)).parent_path().string(), folder);
  std::string target;
  if (replace_own_copy) {
    target = fs::path(platform::local_path(earlier_copy)).filename().string();
  } else {
    // The file's own resolution wins, and the job's is used only when the header gives none.
    std::string res = get_text(header, "resolution");
    if (res.empty()) res = get_text(job, "resolution");
    const Json tmpl = app.settings.get("isi_naming_template", std::string(isi::DEFAULT_ISI_NAMING_TEMPLATE));
    target = isi::render_isi_target_name(tmpl.is_string() ? tmpl.get<std::string>() : std::string(isi::DEFAULT_ISI_NAMING_TEMPLATE),
                                    job_template_source(app, job_id, name), res, part, page,
                                    net::preset_code_for_job(app, get_text(job, "preset_name"), res));
  }
  // Hashed before the move, since after a rename nothing is left at the source path to read.
  const std::string digest = isi_sha256(app.files(), src);
  const std::string mode = isi_move_mode(app.files(), src, folder);
  // True when the file already lies at its target, as with a source of /p/a.isi, folder /p and
  // target a.isi. Nothing is moved then, and the source is not deleted after a copy either,
  // because it is the sent file itself.
  const bool in_place = db::isi_path_key((fs::path(folder) / target).string()) == db::isi_path_key(src);

  auto probe = app.service<net::FolderProbe>();
  std::string dest = src;
  try {
    if (!in_place) {
      if (mode == "rename") {
        if (replace_own_copy) {
          platform::throw_if_failed(platform::rename_file(app.files(), src, fs::path(folder) / target));
          dest = (fs::path(folder) / target).string();
        } else {
          dest = net::move_new_file(app.files(), src, folder, target).string();
        }
      } else {
        dest = (replace_own_copy ? net::publish_file(app.files(), src, folder, target) : net::publish_new_file(app.files(), src, folder, target))
                   .string();
      }
    }
    probe->note_success(folder);
  } catch (const std::exception& e) {
    probe->note_failure(folder, e);
    const std::string code = net::net_error_code(e);
    return Json{{"ok", false}, {"code", code}, {"name", name}, {"message", net::net_error_sentence(code, net::unc_host(folder))}};
  }
  // The source goes only when the copy hashes to the digest taken before. An empty digest proves
  // nothing, so the source stays.
  if (mode == "copy-delete" && !in_place) {
    if (!digest.empty() && isi_sha256(app.files(), dest) == digest) {
      if (const auto err = platform::remove_durably(app.files(), src))
        log::warning("Unassigned: copied the re-rip " + name + " but could not delete it: " + err.describe());
    }
  }
  // After a rename or a finished delete this is the placed file; after a plain copy, or a delete
  // that failed, it is still the source.
  const std::string isi_now = platform::exists(app.files(), src) ? src : dest;

  // The ink first: a write the database refuses leaves the page's records as they were.
  const Json spc = get_or(job, "split_page_count", 1);
  // A missing or non-numeric page count is treated as one page. For a job split in 3, the header
  // describes just one of the pages, so the job's ink is left alone and only the path of the
  // replaced rip is changed.
  if (!spc.is_number() || spc.get<double>() <= 1) {
    db::db_update_isi(app, job_id, header, isi_now);
  } else if (!replaced.empty()) {
    repoint_job_isi_paths(app, job_id, replaced, isi_now);
  }
  db::ArtifactUpdate isi_update;
  isi_update.status = "parsed";
  isi_update.actual_path = isi_now;
  db::db_update_artifact(app, job_id, "isi", page, isi_update);
  set_page_isi_hash(app, job_id, page, digest);
  db::ArtifactUpdate copy_update;
  copy_update.status = "copied";
  copy_update.actual_path = dest;
  copy_update.error = "";
  db::db_update_artifact(app, job_id, "hmi_copy", page, copy_update);

  std::string removed;
  try {
    const std::string out = platform::local_path(get_text(app.settings.snapshot(), "isi_output_folder")).string();
    // The earlier rip is a file, or gone; a look that fails otherwise is told below.
    platform::FileStatus was;
    const std::error_code look = replaced.empty() ? std::error_code() : app.files().status(replaced, was);
    if (look && !platform::names_nothing(look))
      throw fs::filesystem_error("status", replaced, look);
    // The earlier rip is a candidate only if it was seen as a regular file, differs from both the
    // source and the placed file, and lies inside the configured output folder. With no output
    // folder set, nothing is removed.
    if (!replaced.empty() && !look && was.kind == platform::FileKind::file &&
        db::isi_path_key(replaced) != db::isi_path_key(src) && db::isi_path_key(replaced) != db::isi_path_key(dest) &&
        !out.empty() && db::path_inside_folder(app.files(), replaced, out)) {
      std::error_code e1, e2;
      const double old_t = file_mtime_epoch(app.files(), replaced, e1);
      const double new_t = file_mtime_epoch(app.files(), dest, e2);
      // The earlier rip must be no newer than the placed one: times 100 and 200 allow the removal,
      // 200 and 100 do not. Ownership is asked after the records above were repointed, so the
      // page's former entry does not count as an owner.
      if (!e1 && !e2 && old_t <= new_t && !isi_path_owned_by_job(app, replaced)) {
        if (const auto err = platform::remove_durably(app.files(), replaced))
          log::warning("Unassigned: sent the re-rip " + name + " but could not remove the earlier rip: " + err.describe());
        else
          removed = fs::path(replaced).filename().string();
      }
    }
  } catch (const fs::filesystem_error& e) {
    log::warning("Unassigned: sent the re-rip " + name + " but could not remove the earlier rip: " + e.what());
  }
  // Marked last, so a database error thrown by an update above leaves the row unmarked.
  set_unassigned_status(app, get_text(row, "id"), "sent", part, dest, job_id);
  const std::string sent_name = fs::path(dest).filename().string();
  log::info("Unassigned: sent the re-rip " + name + " to job " + job_id + " in " + part + ", replacing " + sent_name +
            (removed.empty() ? "" : "; removed the earlier rip " + removed));
  core::request_report_export(app, "unassigned-rerip");
  return Json{{"ok", true},       {"code", ""},       {"name", name},       {"sent_to", part},
              {"sent_name", sent_name}, {"job_id", job_id}, {"rerip", true}, {"removed", removed}};
}

}  // namespace tollmark::rip
