// What becomes of one settled, whole ripped file of the output folder: read, recognised as a
// rewrite or a second file, matched to its job, placed into the printer folder and recorded.
#include "rip/ripped/isi_process.hpp"

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/report_request.hpp"
#include "db/artifacts.hpp"
#include "db/expected_isi.hpp"
#include "db/isi_results.hpp"
#include "db/schema.hpp"
#include "isi/isi_header.hpp"
#include "isi/isi_naming.hpp"
#include "platform/file_digest.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_match.hpp"
#include "rip/ripped/page_claims.hpp"
#include "rip/ripped/pending_digest.hpp"
#include "util/log.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

std::optional<double> file_mtime(platform::FileSystem& files, const fs::path& p) {
  platform::FileStatus st;
  if (files.status(p, st)) return std::nullopt;
  return platform::epoch_seconds(st.write_time);
}

// The newest artifact row of (job, role, page), or nullopt.
std::optional<Json> artifact_row(core::App& app, const std::string& job_id, const std::string& role, int64_t page) {
  auto conn = db::get_db(app);
  return conn.query_one(
      "SELECT status, actual_path, content_sha256 FROM job_artifacts WHERE job_id = ? AND role = ? AND "
      "COALESCE(NULLIF(page_num, 0), 1) = ? ORDER BY created_at DESC, id DESC LIMIT 1",
      {job_id, role, page <= 0 ? 1 : page});
}

void surface_rerip(core::App& app, const std::string& fname, const fs::path& fpath, const std::string& job_id,
                   int64_t page_num, const Json& isi) {
  log::info("ISIWatcher: " + fname + " is ONYX re-ripping job " + job_id + " (page " + std::to_string(page_num) +
            "); on the Unassigned card, not published");
  record_unassigned_isi(app, fpath, isi, UnassignedRerip{job_id, page_num, "rerip", false});
}

// True when `fpath` is a job page's parsed ripped file that the RIP rewrote with other bytes.
bool rewritten_in_place(core::App& app, const std::string& fname, const fs::path& fpath, const Json& isi) {
  const auto owner = page_owning_isi(app, fpath.string());
  if (!owner) return false;
  const auto row = artifact_row(app, owner->job_id, "isi", owner->page_num);
  const std::string recorded = row ? util::get_text(*row, "content_sha256") : "";
  if (recorded.empty() || isi_sha256(app.files(), fpath) == recorded) return false;
  log::info("ISIWatcher: " + fname + " was rewritten in place, a re-rip of job " + owner->job_id + " (page " +
            std::to_string(owner->page_num) + "); on the Unassigned card, not re-read or published");
  record_unassigned_isi(app, fpath, isi, UnassignedRerip{owner->job_id, owner->page_num, "rerip", true});
  return true;
}

// The page's printer-folder copy when it was already placed from these very bytes (by another
// publisher that held the page's claim first, by an earlier attempt that failed later on, or before
// the operator renamed the job's ripped file). A copy that cannot be read is not known to be other
// bytes: the file waits for the next try, and neither a second copy nor a failure is recorded
// over the one in place.
std::optional<fs::path> existing_copy(core::App& app, const MatchedIsi& m, PendingDigest& digest) {
  const auto copy = artifact_row(app, m.job_id, "hmi_copy", m.page_num);
  if (!copy || util::get_text(*copy, "status") != "copied") return std::nullopt;
  const std::string path = util::get_text(*copy, "actual_path");
  if (path.empty() || digest.get().empty()) return std::nullopt;
  std::string have;
  if (const std::error_code ec = platform::sha256_file(app.files(), path, have)) {
    if (platform::names_nothing(ec)) return std::nullopt;
    throw fs::filesystem_error("read the printer copy", fs::path(path).filename(), ec);
  }
  if (have != digest.get()) return std::nullopt;
  return fs::path(path);
}

// True when the source of a copy is no longer there. A look that fails otherwise is said, and the
// page follows its copy as well (the copy is whole and in place).
bool source_gone_after_copy(core::App& app, const fs::path& src) {
  platform::FileStatus st;
  const std::error_code ec = app.files().status(src, st);
  if (platform::look_failed(ec))
    log::warning("ISIWatcher: could not look at " + src.filename().string() + " after its copy (" + ec.message() +
                 "); its job follows the copy");
  return static_cast<bool>(ec);
}

bool page_parsed_at(core::App& app, const MatchedIsi& m) {
  const auto isi = artifact_row(app, m.job_id, "isi", m.page_num);
  return isi && util::get_text(*isi, "status") == "parsed" && util::get_text(*isi, "actual_path") == m.fpath.string();
}

}  // namespace

void handle_second_isi(core::App& app, const std::string& fname, const fs::path& fpath, const std::string& job_id,
                       int64_t page_num, const Json& isi) {
  const std::string have = page_isi_hash(app, job_id, page_num);
  if (have.empty() || isi_sha256(app.files(), fpath) != have) {
    surface_rerip(app, fname, fpath, job_id, page_num, isi);
    return;
  }
  const std::string current = job_page_isi(app, job_id, page_num);
  if (!current.empty() && !platform::exists(app.files(), current)) {
    db::ArtifactUpdate u;
    u.status = "parsed";
    u.actual_path = fpath.string();
    db::db_update_artifact(app, job_id, "isi", page_num, u);
    set_page_isi_hash(app, job_id, page_num, have);
    repoint_job_isi_paths(app, job_id, current, fpath.string());
    log::info("ISIWatcher: " + fname + " is job " + job_id + "'s rip renamed (same bytes); the job follows it, nothing published");
    return;
  }
  log::info("ISIWatcher: " + fname + " is a copy of job " + job_id + "'s rip (same bytes); nothing published, on the Unassigned card");
  record_unassigned_isi(app, fpath, isi, UnassignedRerip{job_id, page_num, "duplicate", false});
}

void handle_matched_isi(core::App& app, const MatchedIsi& m) {
  auto claim = app.service<PageClaims>()->claim(m.job_id, m.page_num);
  // The job is read once, under the claim, and its facts serve every step below.
  const std::optional<JobFacts> job = read_job_facts(app, m.job_id);
  // Another publisher may have finished this page while we waited for its claim.
  if (is_onyx_rerip(app, m.job_id, m.page_num, m.fpath.string(), job)) {
    handle_second_isi(app, m.fname, m.fpath, m.job_id, m.page_num, m.isi);
    return;
  }
  const platform::FileStatus* looked = m.looked ? &*m.looked : nullptr;
  // Hashed on a helper thread while the file is placed and its ink counted. Its open tells whether
  // the file is still there (another publisher may have placed it while we waited for the claim); a
  // look or open that fails otherwise is no missing file.
  PendingDigest source_digest(app.files(), m.fpath, looked);
  const std::error_code missing = source_digest.look_error() ? source_digest.look_error() : source_digest.open_error();
  if (missing == std::errc::no_such_file_or_directory || missing == std::errc::not_a_directory) {
    log::info("ISIWatcher: " + m.fname + " is gone before it was placed; left to its job's records");
    return;
  }
  if (source_digest.look_error()) throw fs::filesystem_error("look at", m.fpath, source_digest.look_error());
  // A file that is there but cannot be read now is tried again, not taken for a failed copy: the
  // page may have a copy in place already.
  if (source_digest.open_error()) throw fs::filesystem_error("read", m.fpath.filename(), source_digest.open_error());
  const auto placed = existing_copy(app, m, source_digest);
  if (placed && page_parsed_at(app, m)) {
    log::info("ISIWatcher: " + m.fname + " is already in the printer folder as " + placed->string() + "; not placed again");
    return;
  }
  const auto before = artifact_row(app, m.job_id, "isi", m.page_num);
  db::ArtifactUpdate found;
  found.status = "found";
  found.actual_path = m.fpath.string();
  db::db_update_artifact(app, m.job_id, "isi", m.page_num, found);
  PublishOutcome pub;
  bool copy_recorded = false;
  try {
    log::info("ISIWatcher: matched " + m.fname + " (ISI res=" + util::get_text(m.isi, "resolution", "?") +
              ") -> job " + m.job_id + " (split=" + std::to_string(m.split_page_count) + ")");
    if (placed) {
      log::info("ISIWatcher: " + m.fname + " was already copied to " + placed->string() + "; recording it");
      pub.published = placed;
    } else {
      pub = publish_to_printer(app, m.fname, m.fpath, m.job_id, m.isi, true, job, looked);
    }
    if (pub.published) {
      db::ArtifactUpdate copied;
      copied.status = "copied";
      copied.actual_path = pub.published->string();
      db::db_update_artifact(app, m.job_id, "hmi_copy", m.page_num, copied);
      copy_recorded = true;
    } else {
      record_hmi_copy_failure(app, m.job_id, m.page_num, pub.error);
    }
    // A moved file is read at its new name. A copied one is looked for once more: the RIP or an
    // operator may have taken the source away since the copy, and the page then follows its copy.
    const fs::path src = pub.published && (pub.moved || source_gone_after_copy(app, m.fpath)) ? *pub.published : m.fpath;
    // A file moved within its volume keeps its bytes: the digest taken before the move holds. The
    // moved file is looked at for that, against the look before the move.
    const bool same_bytes = src == m.fpath || source_digest.same_file(src);
    generate_scan_code(app, m.job_id, src, m.split_page_count, job);
    db::db_update_isi(app, m.job_id, m.isi, src.string(), m.split_page_count > 1, m.page_num);
    db::ArtifactUpdate parsed;
    parsed.status = "parsed";
    parsed.actual_path = src.string();
    db::db_update_artifact(app, m.job_id, "isi", m.page_num, parsed);
    const std::string digest = same_bytes ? source_digest.get() : isi_sha256(app.files(), src);
    set_page_isi_hash(app, m.job_id, m.page_num, digest);
    if (pub.published && src == m.fpath)
      settle_published_isi(app, m.job_id, m.page_num, m.fpath, *pub.published, digest, looked);
    core::request_report_export(app, m.export_reason);
  } catch (...) {
    // A copy placed now whose record failed (a full program disk) is known to nothing: the next try
    // would place a second one beside it. While its source is still in the output folder, the
    // copy goes; the next try places it again.
    if (pub.published && !placed && !copy_recorded && platform::exists(app.files(), m.fpath))
      if (const platform::WriteError err = platform::remove_file(app.files(), *pub.published))
        log::warning("ISIWatcher: could not take back the unrecorded copy " + pub.published->string() + ": " + err.describe());
    // A file still in the output folder is tried again: its artifact goes back to what it was.
    // A file already moved keeps "found" with its move target, which the next start re-reads.
    try {
      const auto now = artifact_row(app, m.job_id, "isi", m.page_num);
      if (now && util::get_text(*now, "status") == "found" && platform::exists(app.files(), m.fpath)) {
        db::ArtifactUpdate back;
        back.status = before ? util::get_text(*before, "status", "pending") : "pending";
        back.actual_path = before ? util::get_text(*before, "actual_path") : "";
        db::db_update_artifact(app, m.job_id, "isi", m.page_num, back);
      }
    } catch (const std::exception& e) {
      log::warning("ISIWatcher: could not undo the match of " + m.fname + ": " + e.what());
    }
    throw;
  }
}

IsiProcessResult process_isi(core::App& app, IsiTickContext& tick, const std::string& fname, const fs::path& fpath,
                             const platform::FileStatus* looked) {
  try {
    log::info("ISIWatcher: new ISI file -> " + fname);
    const auto header = isi::parse_isi_header(app.files(), fpath, app.settings);
    if (!header) {
      log::warning("ISIWatcher: could not parse " + fname + "; trying again");
      return {IsiProcessOutcome::HeaderUnreadable, std::nullopt};
    }
    const Json isi = header->to_json();
    if (rewritten_in_place(app, fname, fpath, isi)) return {};

    const std::string base = isi::strip_isi_suffix(fname);
    const std::string isi_res = util::get_text(isi, "resolution", "?");
    const std::optional<double> isi_mtime =
        looked ? std::optional<double>(platform::epoch_seconds(looked->write_time)) : file_mtime(app.files(), fpath);

    std::optional<std::string> job;
    int64_t split = 1, page = 1;
    if (const TokenMatch tm = match_by_rip_token(app, base); tm.job_id) {
      job = tm.job_id;
      split = tm.split_page_count;
      page = isi::page_num_from_base(base);
    } else if (const auto em = db::db_find_job_by_expected_isi(app, base, isi_res); em.job_id) {
      job = em.job_id;
      split = em.split_page_count;
      page = em.page_num.value_or(1);
    } else if (const auto sm = find_matching_job(app, tick, base, isi_res, isi_mtime.value_or(0), true)) {
      job = sm->job_id;
      split = sm->split_page_count;
      page = isi::page_num_from_base(base);
    }
    if (!job) {
      log::info("ISIWatcher: no match yet for " + fname + " (base='" + base + "'), queuing retry");
      IsiRetryEntry entry;
      entry.fpath = fpath;
      entry.parsed_isi = isi;
      entry.isi_mtime = isi_mtime.value_or(0);
      return {IsiProcessOutcome::Unmatched, entry};
    }
    // A page that has its ripped file elsewhere already is told apart under the page's claim.
    handle_matched_isi(app, MatchedIsi{fname, fpath, *job, page, split, isi, "isi-processed",
                                       looked ? std::optional(*looked) : std::nullopt});
    return {};
  } catch (const std::exception& e) {
    log::error("ISIWatcher: error processing " + fname + ": " + e.what());
    throw;  // the watcher forgets the file's signature, so it is tried again
  }
}

}  // namespace tollmark::rip
