// Placing a matched ripped file into its part's printer folder, recording a failed placement, and
// settling a copy (deleting the output-folder file once the copy is verified).
#include <algorithm>
#include <optional>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "isi/isi_naming.hpp"
#include "isi/media_types.hpp"
#include "isi/rip_tokens.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/preset_code.hpp"
#include "net/publish.hpp"
#include "parts/part_printer_folder.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_process.hpp"
#include "rip/ripped/self_touch.hpp"
#include "platform/file_names.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

PublishOutcome failure(const std::string& code, const std::string& message, const std::string& folder,
                       const fs::path& fpath) {
  PublishOutcome out;
  out.error = {{"code", code}, {"message", message}, {"folder", folder}, {"source", fpath.string()}};
  return out;
}

// Whether `name` is `target` or the name a placement gives it when `target` is taken ("a_2.isi").
bool placed_as(const std::string& name, const std::string& target) {
  if (name == target) return true;
  const size_t dot = target.rfind('.');
  const std::string stem = target.substr(0, dot), ext = dot == std::string::npos ? "" : target.substr(dot);
  if (name.size() <= stem.size() + 1 + ext.size() || !name.starts_with(stem + "_") || !name.ends_with(ext)) return false;
  const std::string n = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - ext.size());
  return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// This page's copy a stop cut off from its record: the program ended after the copy was placed and
// before it was recorded. It is the file at the name noted before the copy was placed (`target`, or
// the name it took), in this printer folder, holding the ripped file's bytes, that no record names;
// none when there is no such file.
std::optional<fs::path> copy_cut_off_from_its_record(core::App& app, const std::string& job_id, int64_t page,
                                                     const fs::path& src, const fs::path& folder, const std::string& target) {
  if (job_id.empty()) return std::nullopt;
  std::string noted;
  {
    auto conn = db::get_db(app);
    const auto row = conn.query_one("SELECT meta_json FROM job_artifacts WHERE job_id = ? AND role = 'isi' AND page_num = ?",
                                    {job_id, page});
    if (row)
      if (const auto meta = util::lenient_parse(util::get_text(*row, "meta_json", "{}")); meta && meta->is_object())
        noted = util::get_text(*meta, "copying_to");
  }
  if (noted.empty()) return std::nullopt;
  const fs::path copy(noted);
  if (copy.parent_path() != folder || !placed_as(copy.filename().string(), target) || !platform::is_file(app.files(), copy))
    return std::nullopt;
  const std::string want = isi_sha256(app.files(), src);
  if (want.empty() || isi_sha256(app.files(), copy) != want || isi_path_owned_by_job(app, copy.string())) return std::nullopt;
  return copy;
}

}  // namespace

std::string isi_move_mode(platform::FileSystem& files, const std::string& src, const std::string& folder,
                          const platform::FileStatus* looked) {
  if (src.empty() || folder.empty() || net::path_is_remote(folder) || net::path_is_remote(src)) return "copy";
  const fs::path src_path = platform::local_path(src);
  std::error_code ec;
  const fs::path abs = fs::absolute(src_path, ec);
  if (!ec && isi::same_folder_path(Json(abs.parent_path().string()), Json(platform::local_path(folder).string())))
    return "copy";
  platform::FileStatus a, b;
  if (looked)
    a = *looked;
  else if (files.status(src_path, a))
    return "copy";
  if (files.status(platform::local_path(folder), b)) return "copy";
  return a.device == b.device ? "rename" : "copy-delete";
}

PublishOutcome publish_to_printer(core::App& app, const std::string& fname, const fs::path& fpath,
                                  const std::string& job_id, const Json& isi, bool move,
                                  const std::optional<JobFacts>& given, const platform::FileStatus* looked) {
  std::string category, preset_name, printer_folder;
  std::optional<JobFacts> job = given;
  if (!job_id.empty()) {
    if (!job) job = read_job_facts(app, job_id);  // one read of the job for all that follows
    if (job) {
      category = job->category;
      preset_name = job->preset_name;
    }
    printer_folder = parts::isi_printer_folder_for_job(app, Json{{"category", category}});
  }
  if (printer_folder.empty()) return failure("no_folder", parts::no_part_folder_message(app, category), "", fpath);
  if (!net::folder_ready(app, printer_folder)) {
    const bool remote = net::path_is_remote(printer_folder);
    const std::string code = remote ? "folder_unreachable" : "folder_missing";
    return failure(code, net::net_error_sentence(code, remote ? net::unc_host(printer_folder) : printer_folder),
                   printer_folder, fpath);
  }

  std::string target_name = fname;
  const int64_t page = isi::page_num_from_base(isi::strip_isi_suffix(fname));
  const bool with_header = isi.is_object() && !isi.empty();
  if (!job_id.empty() && with_header) {
    const Json tmpl = app.settings.get("isi_naming_template", Json(std::string(isi::DEFAULT_ISI_NAMING_TEMPLATE)));
    const std::string resolution = util::get_text(isi, "resolution");
    const std::string code = net::preset_code_for_job(app, preset_name, resolution);
    target_name = isi::render_isi_target_name(tmpl.is_string() ? tmpl.get<std::string>() : std::string(isi::DEFAULT_ISI_NAMING_TEMPLATE),
                                         job_template_source(job, job_id, fname), resolution, category, page, code);
  }
  const fs::path folder_path = platform::local_path(printer_folder);
  auto& probe = *app.service<net::FolderProbe>();
  try {
    fs::path dest = net::dedupe_target_path(app.files(), printer_folder, target_name);
    std::string verb = "copied";
    bool moved = false;
    if (move && !job_id.empty() && isi_move_mode(app.files(), fpath.string(), printer_folder, looked) == "rename") {
      // The target is noted before the move: a file moved without it would be in the printer
      // folder with no record pointing at it. A note the database refuses leaves the file where it
      // is, to be tried again.
      db::ArtifactUpdate note;
      note.meta = Json{{"moving_to", (folder_path / dest.filename()).string()}};
      db::db_update_artifact(app, job_id, "isi", page, note);
      dest = net::move_new_file(app.files(), fpath, folder_path, dest.filename().string());
      verb = "moved";
      moved = true;
    } else if (const auto cut = copy_cut_off_from_its_record(app, job_id, page, fpath, folder_path, target_name)) {
      dest = *cut;
      verb = "kept its copy from before a stop:";
    } else {
      // The copy's name is noted before it is placed, as a move's is: a stop between the placing
      // and its record leaves a copy the next try finds (above), not one it places a second time.
      if (!job_id.empty()) {
        db::ArtifactUpdate note;
        note.meta = Json{{"copying_to", (folder_path / dest.filename()).string()}};
        db::db_update_artifact(app, job_id, "isi", page, note);
      }
      // The copy looks at its source once more, right before reading it: the length it then finds
      // is what the copy must come to (a source that changes meanwhile fails the copy).
      dest = net::publish_new_file(app.files(), fpath, folder_path, dest.filename().string());
    }
    const std::string final_name = dest.filename().string();
    probe.note_success(printer_folder);
    log::info("ISIWatcher: " + verb + " " + fname + " -> " + printer_folder +
              (final_name == fname ? std::string() : " as " + final_name));
    PublishOutcome out;
    out.published = dest;
    out.moved = moved;
    return out;
  } catch (const core::DbError&) {
    throw;  // the records could not be written: nothing was placed, the file is tried again
  } catch (const std::exception& e) {
    log::warning(std::string("ISIWatcher: copy failed: ") + e.what());
    // Errors of the operating system tell the probe and get a network-error code and sentence.
    if (!dynamic_cast<const net::OsError*>(&e) && !dynamic_cast<const std::system_error*>(&e))
      return failure("unknown", e.what(), printer_folder, fpath);
    probe.note_failure(printer_folder, e);
    const std::string code = net::net_error_code(e);
    return failure(code, net::net_error_sentence(code, net::unc_host(printer_folder)), printer_folder, fpath);
  }
}

void record_hmi_copy_failure(core::App& app, const std::string& job_id, int64_t page_num, const Json& error) {
  db::ArtifactUpdate u;
  u.status = "failed";
  u.error = util::get_text(error, "code") + "|" + util::get_text(error, "message");
  u.meta = Json{{"source", util::get_text(error, "source")}, {"folder", util::get_text(error, "folder")}};
  db::db_update_artifact(app, job_id, "hmi_copy", page_num, u);
}

void repoint_job_isi_paths(core::App& app, const std::string& job_id, const std::string& old_path,
                           const std::string& new_path) {
  auto conn = db::get_db(app);
  core::Transaction tx(conn);
  const auto row = conn.query_one("SELECT isi_path, split_isi_paths FROM jobs WHERE id = ?", {job_id});
  if (!row) return;
  if (util::get_text(*row, "isi_path") == old_path)
    conn.execute("UPDATE jobs SET isi_path = ? WHERE id = ?", {new_path, job_id});
  const std::string stored = util::get_text(*row, "split_isi_paths");
  Json list = db::json_list(std::string_view(stored));
  bool changed = false;
  for (auto& el : list)
    if (el.is_string() && el.get<std::string>() == old_path) {
      el = new_path;
      changed = true;
    }
  if (changed) conn.execute("UPDATE jobs SET split_isi_paths = ? WHERE id = ?", {util::py_dumps(list), job_id});
  tx.commit();
}

bool settle_published_isi(core::App& app, const std::string& job_id, int64_t page_num, const fs::path& src,
                          const fs::path& dest, const std::string& digest, const platform::FileStatus* looked) {
  if (src.empty() || dest.empty() || db::isi_path_key(src.string()) == db::isi_path_key(dest.string())) return false;
  if (isi_move_mode(app.files(), src.string(), dest.parent_path().string(), looked) == "copy") return false;
  // Looked at again before it goes: only a file still there is removed.
  if (!platform::is_file(app.files(), src)) return false;
  const std::string want = digest.empty() ? isi_sha256(app.files(), src) : digest;
  if (want.empty() || isi_sha256(app.files(), dest) != want) {
    log::warning("ISI move: " + dest.filename().string() + " does not match " + src.filename().string() +
                 "; keeping both");
    return false;
  }
  // The records point at the copy before the source goes, so a stop in between loses nothing.
  auto repoint = [&](const fs::path& from, const fs::path& to) {
    db::ArtifactUpdate u;
    u.actual_path = to.string();
    db::db_update_artifact(app, job_id, "isi", page_num, u);
    repoint_job_isi_paths(app, job_id, from.string(), to.string());
  };
  repoint(src, dest);
  platform::FileStatus was;
  const bool removed = !app.files().link_status(src, was);
  if (const auto err = platform::remove_durably(app.files(), src)) {
    log::warning("ISI move: copied " + src.filename().string() + " but could not delete it: " + err.describe());
    repoint(dest, src);
    return false;
  }
  // A source that vanished meanwhile leaves the verified copy as the only file: the records stay on it.
  if (!removed) log::info("ISI move: " + src.filename().string() + " was already gone");
  log::info("ISI move: " + src.filename().string() + " is now only " + dest.string());
  return true;
}

std::string job_template_source(core::App& app, const std::string& job_id, const std::string& fname) {
  if (!isi::last_rip_token(fname) || job_id.empty()) return fname;
  return job_template_source(read_job_facts(app, job_id), job_id, fname);
}

std::string job_template_source(const std::optional<JobFacts>& job, const std::string& job_id, const std::string& fname) {
  const auto found = isi::last_rip_token(fname);
  if (!found || job_id.empty()) return fname;
  if (!job) return fname;
  const std::string& token = job->rip_token;
  if (token.empty() || !util::iequals(found->token, token)) return fname;

  auto stem_of = [](const std::string& name) {
    const std::string last = isi::last_path_component(name);
    const auto dot = last.rfind('.');
    return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
  };
  const std::string marker = util::to_lower("__" + token);
  std::string stem = stem_of(job->output_path);
  if (util::to_lower(stem).find(marker) == std::string::npos)
    stem = stem_of(isi::tokenized_rip_filename(job->filename, job_id));
  const auto at = util::to_lower(stem).find(marker);
  if (at == std::string::npos) return fname;
  // The job's stem up to its token, then the ripped name from its token on (page and copy suffixes).
  return stem.substr(0, at) + fname.substr(found->start);
}

}  // namespace tollmark::rip
