// The ISI watcher's start-up steps (snapshot, sweep, re-parse of moved files) and its poll loop
// (change detection and the retry pass of unmatched files).
#include <algorithm>

#include "core/app.hpp"
#include "core/report_request.hpp"
#include "core/worker.hpp"
#include "db/artifacts.hpp"
#include "db/expected_isi.hpp"
#include "db/isi_results.hpp"
#include "db/schema.hpp"
#include "isi/isi_header.hpp"
#include "isi/isi_naming.hpp"
#include "net/folder_probe.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/ripped/isi_completeness.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

std::string names_line(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::vector<std::string> first(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(5, names.size())));
  return util::join(first, ", ") + (names.size() > 5 ? " \u2026" : "");
}

// What a listed file is now; nullopt when it cannot be looked at (gone since the listing, or a
// look the disk refuses: the file is then handled as one not yet readable). What the look told in
// full goes into `looked`.
std::optional<FileSignature> signature_of(platform::FileSystem& files, const fs::path& p, platform::FileStatus& looked) {
  if (files.status(p, looked)) return std::nullopt;
  return FileSignature{platform::epoch_seconds(looked.write_time), looked.size};
}

std::optional<double> seconds_setting(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return util::parse_double(util::trim(v.get<std::string>()));
  return std::nullopt;
}

bool lower_ends_with_isi(const std::string& name) {
  return name.size() >= 4 && util::iequals(std::string_view(name).substr(name.size() - 4), ".isi");
}

}  // namespace

Listing ISIWatcher::list_isis(const fs::path& folder) {
  std::map<std::string, platform::FileStatus> looked;
  return list_isis(folder, looked);
}

Listing ISIWatcher::list_isis(const fs::path& folder, std::map<std::string, platform::FileStatus>& looked) {
  Listing out;
  std::vector<platform::FolderEntry> entries;
  // A failed listing throws instead of returning an empty list: scan_changes would take an empty
  // one to mean that the files are gone, and clear its tables.
  if (const std::error_code ec = app_.files().list_folder(folder, entries)) throw fs::filesystem_error("list", folder, ec);
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    if (!lower_ends_with_isi(name) || entry.kind == platform::FileKind::folder) continue;
    platform::FileStatus st;
    auto signature = signature_of(app_.files(), folder / name, st);
    if ((signature ? st.kind : entry.kind) == platform::FileKind::folder) continue;  // a link to a folder
    if (signature) looked[name] = st;
    // A file that cannot be looked at is still listed, without a signature, so its name does not
    // count as gone; only looked lacks it.
    out.emplace_back(name, signature);
  }
  return out;
}

namespace {

// A ripped file whose rip token names a live job whose page has no parsed ripped file yet: an earlier
// run stopped while handling it (for example in the middle of its copy into the printer folder), so
// it must be handled again, or the job would never get its header and ink figures.
bool token_job_waits_for(core::App& app, const std::string& name) {
  if (!isi::has_rip_token(name)) return false;
  const std::string base = isi::strip_isi_suffix(name);
  const TokenMatch tm = match_by_rip_token(app, base);
  if (!tm.job_id) return false;
  const int64_t page = isi::page_num_from_base(base);
  const auto artifacts = db::db_get_artifacts_for_jobs(app, {*tm.job_id});
  auto it = artifacts.find(*tm.job_id);
  if (it == artifacts.end()) return true;
  for (const auto& a : it->second) {
    if (util::get_text(a, "role") != "isi") continue;
    const Json num = util::get_or(a, "page_num", 1);
    if ((num.is_number() ? num.get<int64_t>() : 1) != page) continue;
    return util::get_text(a, "status") != "parsed";
  }
  return true;
}

}  // namespace

// Fills seen_ with the files that need no handling and returns the others. Leaving a name out of
// seen_ is what queues it: the next scan_changes finds it unknown and treats it as an arrival.
std::set<std::string> ISIWatcher::snapshot(const std::string& folder) {
  // With the window at 7200 s and the clock at 1000000, a file last written at 992800 or later
  // gets the rescue test; an older one can only come in through the sweep below.
  const double cutoff = util::now_epoch() - timings_.orphan_window_s;
  std::set<std::string> orphans;
  std::map<std::string, std::optional<FileSignature>> seen;
  Listing listing;
  try {
    listing = list_isis(platform::local_path(folder));
  } catch (const std::exception& e) {
    log::warning(std::string("ISIWatcher: could not list the output folder: ") + e.what());
  }
  for (const auto& [name, sig] : listing) {
    if (!sig) {
      // Known by name, without a signature. Once the file can be read, scan_changes fills the
      // signature in and does not process it.
      seen[name] = std::nullopt;
      continue;
    }
    if (sig->first >= cutoff) {
      const fs::path path = isi_file_path(folder, name);
      bool rescue = false;
      try {
        rescue = db::db_should_rescue_startup_isi(app_, isi::strip_isi_suffix(name), path) ||
                 token_job_waits_for(app_, name);
      } catch (const std::exception& e) {
        // Unsure whether a job waits for it: handle it as an arrival rather than risk losing it.
        log::warning("ISIWatcher: start-up check of " + name + " failed: " + e.what());
        rescue = true;
      }
      if (rescue) {
        orphans.insert(name);
        continue;
      }
    }
    seen[name] = sig;
  }
  for (const auto& name : sweep_candidates(folder, seen)) {
    seen.erase(name);
    orphans.insert(name);
  }
  seen_ = std::move(seen);
  return orphans;
}

// Picks the files of the given table that are new enough, belong to no job and have no open
// unassigned record. A file with a rip token also needs a job that the token matches. snapshot()
// calls it at start and tick() after a folder outage; both then drop the names from their table so
// that they are read as new.
std::vector<std::string> ISIWatcher::sweep_candidates(const std::string& folder,
                                                      const std::map<std::string, std::optional<FileSignature>>& seen) {
  const Json raw = app_.settings.get("unassigned_since");
  // sweep_ is false for a watcher whose start() found no unassigned_since, so that one sweeps
  // nothing, not even after an outage.
  if (!util::truthy(raw) || !sweep_) return {};
  const auto since = seconds_setting(raw);
  if (!since) {
    log::warning("ISIWatcher: startup sweep skipped: unassigned_since is not a number");
    return {};
  }
  std::vector<std::string> recent;
  for (const auto& [name, sig] : seen) {
    if (!sig || sig->first < *since) continue;
    if (isi::has_rip_token(name)) {
      try {
        if (!match_by_rip_token(app_, isi::strip_isi_suffix(name)).job_id) continue;
      } catch (const std::exception& e) {
        log::warning("ISIWatcher: startup sweep skipped " + name + ": " + e.what());
        continue;
      }
    }
    recent.push_back(name);
  }
  if (recent.empty()) return {};
  std::set<std::string> owned, covered;
  // Both sets are needed: with either missing, files already dealt with would be queued again, so
  // a database error ends the sweep with nothing.
  try {
    auto conn = db::get_db(app_);
    owned = isi_paths_owned_by_jobs(conn);
    for (const auto& row : conn.query("SELECT path FROM unassigned_isi WHERE status = 'unassigned'"))
      covered.insert(db::isi_path_key(util::get_text(row, "path")));
  } catch (const std::exception& e) {
    log::warning(std::string("ISIWatcher: startup sweep skipped: ") + e.what());
    return {};
  }
  std::vector<std::string> out;
  for (const auto& name : recent) {
    const std::string key = db::isi_path_key(isi_file_path(folder, name).string());
    if (!owned.count(key) && !covered.count(key)) out.push_back(name);
  }
  if (!out.empty())
    log::info("ISIWatcher: startup sweep queued " + std::to_string(out.size()) +
              " file(s) no job owns and the Unassigned card does not show yet: " + names_line(out));
  return out;
}

// Takes a page from 'found' to 'parsed'. It returns false before any write when the page has no
// 'isi' record, when the record is in another state, or when the header cannot be read or the file
// is incomplete. A second call after a success therefore changes nothing.
bool parse_found_isi(core::App& app, const std::string& job_id, int64_t page_num, const fs::path& path) {
  std::optional<Json> row;
  {
    auto conn = db::get_db(app);
    row = conn.query_one(
        "SELECT a.status, j.split_page_count FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
        "WHERE a.job_id = ? AND a.role = 'isi' AND a.page_num = ?",
        {job_id, page_num});
  }
  if (!row || util::get_text(*row, "status") != "found") return false;
  const isi::MachineProfile profile = isi::machine_profile(app.settings);
  const auto isi = isi::parse_isi_header(app.files(), path, profile);
  if (!isi || isi_incomplete_reason(app.files(), path, profile)) return false;
  const Json sp = util::get_or(*row, "split_page_count");
  // A missing or 0 count becomes 1, which is not a split; a count of 4 stays 4 and makes the flag
  // given to db_update_isi true.
  const int64_t split = sp.is_number() && sp.get<int64_t>() ? sp.get<int64_t>() : 1;
  const std::string digest = isi_sha256(app.files(), path);
  generate_scan_code(app, job_id, path, split);
  db::db_update_isi(app, job_id, isi->to_json(), path.string(), split > 1, page_num);
  // The state changes only after the steps above have returned. If one throws, this update is
  // skipped, and reparse_moved_isis, which looks for 'found' records, can take the page up again.
  db::ArtifactUpdate parsed;
  parsed.status = "parsed";
  parsed.actual_path = path.string();
  db::db_update_artifact(app, job_id, "isi", page_num, parsed);
  set_page_isi_hash(app, job_id, page_num, digest);
  log::info("ISIWatcher: parsed " + path.filename().string() + " for job " + job_id + " (published after a stop, never parsed)");
  core::request_report_export(app, "isi-reparsed");
  return true;
}

// Finishes pages whose ripped file was moved but not parsed: the record says 'found', yet no file
// stands at the recorded path. The new place comes from the page's 'hmi_copy' record if that file
// exists, otherwise from moving_to in the record's meta_json. It runs at start and again from
// tick(), so a page skipped once gets another look.
void ISIWatcher::reparse_moved_isis() {
  std::vector<Json> rows;
  try {
    auto conn = db::get_db(app_);
    rows = conn.query(
        "SELECT a.job_id, a.page_num, a.actual_path AS gone, a.meta_json, c.status AS copy_status, "
        "c.actual_path AS copy, j.split_page_count FROM job_artifacts a JOIN jobs j ON j.id = a.job_id "
        "LEFT JOIN job_artifacts c ON c.job_id = a.job_id AND c.role = 'hmi_copy' AND c.page_num = a.page_num "
        "WHERE a.role = 'isi' AND a.status = 'found' AND a.actual_path IS NOT NULL AND a.actual_path != '' "
        "AND COALESCE(j.status, '') != 'failed' AND (j.removed_at IS NULL OR j.removed_at = '')");
  } catch (const std::exception& e) {
    log::warning(std::string("ISIWatcher: could not look for unparsed moved ISIs: ") + e.what());
    return;
  }
  const isi::MachineProfile profile = isi::machine_profile(app_.settings);
  for (const auto& row : rows) {
    if (stopping()) return;
    const std::string job_id = util::get_text(row, "job_id");
    const Json pn = util::get_or(row, "page_num");
    const int64_t page = pn.is_number() && pn.get<int64_t>() ? pn.get<int64_t>() : 1;
    if (platform::exists(app_.files(), util::get_text(row, "gone"))) continue;
    std::string moving_to;
    if (auto meta = util::lenient_parse(util::get_text(row, "meta_json", "{}")); meta && meta->is_object())
      moving_to = util::get_text(*meta, "moving_to");
    const std::string copy = util::get_text(row, "copy");
    const bool copied = util::get_text(row, "copy_status") == "copied" && !copy.empty() && platform::exists(app_.files(), copy);
    const std::string path = copied ? copy : moving_to;
    if (path.empty() || !platform::exists(app_.files(), path)) continue;
    try {
      if (!copied && isi_path_owned_by_job(app_, path)) continue;
      auto isi = isi::parse_isi_header(app_.files(), path, profile);
      if (!isi || isi_incomplete_reason(app_.files(), path, profile)) continue;
      // The copy is recorded before parsing. If parsing then fails, the next pass finds the file
      // through this record and no longer needs moving_to.
      if (!copied) {
        db::ArtifactUpdate u;
        u.status = "copied";
        u.actual_path = path;
        u.error = "";
        db::db_update_artifact(app_, job_id, "hmi_copy", page, u);
      }
      parse_found_isi(app_, job_id, page, path);
    } catch (const std::exception& e) {
      log::warning("ISIWatcher: could not parse " + path + " for job " + job_id + ": " + e.what());
    }
  }
}

void ISIWatcher::poll_loop() {
  while (!stopping()) {
    // The pause comes before the work, so files queued at start are handled one interval later. A
    // false from wait_for ends the loop.
    if (!worker_->wait_for(timings_.interval_s)) return;
    try {
      tick();
    } catch (const std::exception& e) {
      // Nothing that goes wrong in one tick ends the watching.
      log::error(std::string("ISIWatcher: tick failed: ") + e.what());
    }
  }
}

// One round lists the folder, scans for changes, retries unmatched files and then does the two
// timed repairs. The lock is held throughout, so the accessors see the tables as a whole tick left
// them. A round that finds the folder unusable returns before it touches the tables, so an outage
// is not taken for files going away.
void ISIWatcher::tick() {
  if (stopping()) return;
  util::MutexLock tables(tables_mu_);
  const Json v = app_.settings.get("isi_output_folder");
  const std::string folder = v.is_string() ? v.get<std::string>() : std::string();
  if (folder.empty() || !net::folder_ready(app_, folder)) {
    // An outage is remembered only for a folder that is set; an emptied setting clears the mark,
    // so no sweep follows when a folder is set again.
    folder_down_ = !folder.empty();
    return;
  }
  Listing listing;
  std::map<std::string, platform::FileStatus> looked;
  try {
    listing = list_isis(platform::local_path(folder), looked);
  } catch (const std::exception&) {
    folder_down_ = true;
    return;
  }
  if (folder_down_) {
    folder_down_ = false;
    // Files that came during the outage are unknown to seen_ and need no help. The sweep is for
    // known ones that no job owns and no open record lists; forgetting them lets this same tick's
    // scan read them as new.
    for (const auto& name : sweep_candidates(folder, seen_)) seen_.erase(name);
  }
  const bool changed = folder != last_folder_ || listing != last_listing_;
  bool file_went = folder != last_folder_;
  if (changed && !file_went) {
    std::set<std::string> names;
    for (const auto& entry : listing) names.insert(entry.first);
    // Looks for a name of the last listing that is missing now: from a, b to b, c gives true, from
    // a, b to a, b, c gives false. A rewritten file gives false too, because its name stays.
    for (const auto& entry : last_listing_) file_went = file_went || !names.count(entry.first);
  }
  if (changed) {
    last_folder_ = folder;
    last_listing_ = listing;
    isi_folder_changes_counter().fetch_add(1);
  }
  tick_ = IsiTickContext{};
  scan_changes(folder, listing, looked);
  // Runs after the scan, so a file queued there has its first retry in the same tick.
  if (!retry_queue_.empty() && !stopping()) retry_pass();
  tick_ = IsiTickContext{};
  // A file moved into its printer folder whose ink the database then refused (a full disk) is read
  // again once the database takes writes, not only at the next start.
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_moved_repair_ && !stopping()) {
    next_moved_repair_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(timings_.moved_repair_s));
    reparse_moved_isis();
  }
  // The Unassigned card leaves out a record whose file went (the RIP's operator cleared it away);
  // the record itself is removed here, at once when a file went from the folder, else now and then
  // (a record of another folder, a pass the database refused).
  if ((file_went || now >= next_gone_records_) && !stopping()) {
    next_gone_records_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(timings_.gone_records_s));
    try {
      drop_gone_unassigned(app_);
    } catch (const std::exception& e) {
      log::warning(std::string("ISIWatcher: the records of ripped files gone were not removed (tried again later): ") + e.what());
    }
  }
}

// A changed file passes its checks in turn: already queued, mere touch, known to be short, still
// settling, not whole. Only one that gets through them all is processed. The retry queue is not
// pruned here; retry_pass looks at its files itself.
void ISIWatcher::scan_changes(const std::string& folder, const Listing& current,
                              const std::map<std::string, platform::FileStatus>& looked) {
  std::set<std::string> names;
  for (const auto& [name, sig] : current) names.insert(name);
  std::erase_if(seen_, [&](const auto& e) { return !names.count(e.first); });
  std::erase_if(incomplete_, [&](const auto& e) { return !names.count(e.first); });
  std::erase_if(settling_, [&](const auto& e) { return !names.count(e.first); });

  struct Changed {
    std::string name;
    std::optional<FileSignature> prev;
    FileSignature sig;
    platform::FileStatus looked;  // the tick's look at it, passed on instead of looking again
  };
  std::vector<Changed> changed;
  for (const auto& [name, sig] : current) {
    if (!sig) continue;
    const auto look = looked.find(name);
    if (look == looked.end()) continue;  // every listed signature has its look
    // Three cases: an unknown name is an arrival, a known name without a signature just gets one,
    // and a known signature that differs is a change. With (100, 500) known, (100, 800) and (160,
    // 500) are both changes, while (100, 500) is passed over.
    auto it = seen_.find(name);
    if (it == seen_.end())
      changed.push_back({name, std::nullopt, *sig, look->second});
    else if (!it->second)
      it->second = sig;
    else if (*it->second != *sig)
      changed.push_back({name, it->second, *sig, look->second});
  }
  std::sort(changed.begin(), changed.end(), [](const Changed& a, const Changed& b) { return a.name < b.name; });

  for (const auto& c : changed) {
    if (stopping()) return;  // a stopping watcher handles no further file
    const fs::path path = isi_file_path(folder, c.name);
    try {
      // A queued file is judged by retry_pass, which compares it with the signature in its own
      // entry; handling it here too would process it twice.
      if (std::any_of(retry_queue_.begin(), retry_queue_.end(), [&](const auto& e) { return e.first == c.name; })) {
        seen_[c.name] = c.sig;
        continue;
      }
      if (c.prev && is_bump(path, c.prev, c.sig)) {
        seen_[c.name] = c.sig;
        continue;
      }
      // The early exits from here to whole() do not write seen_ themselves, so a file held back
      // still differs from its entry on the next tick and is checked again.
      if (still_short(c.name, path, c.sig)) continue;
      if (!settled(c.name, folder, c.sig)) continue;
      try {
        if (!whole(c.name, path, c.sig, c.looked)) continue;
      } catch (const std::exception&) {
        continue;
      }
      // Entered before processing; the outcomes that need another try take it out again. A file
      // taken out returns as an arrival without a previous signature, so the is_bump test above is
      // not applied to it.
      seen_[c.name] = c.sig;
      if (c.prev) log::info("ISIWatcher: " + c.name + " was rewritten (re-rip)");
      IsiProcessResult r;
      try {
        r = process_isi(app_, tick_, c.name, path, &c.looked);
      } catch (const std::exception& e) {
        log::error("ISIWatcher: failed to process " + c.name + ": " + e.what());
        seen_.erase(c.name);  // tried again on the next tick
        continue;
      }
      if (r.outcome == IsiProcessOutcome::HeaderUnreadable) {
        seen_.erase(c.name);
      } else if (r.outcome == IsiProcessOutcome::Unmatched && r.retry) {
        // The entry remembers the signature it was read with, to notice a change while it waits.
        r.retry->isi_mtime = c.sig.first;
        r.retry->size = c.sig.second;
        auto it = std::find_if(retry_queue_.begin(), retry_queue_.end(), [&](const auto& e) { return e.first == c.name; });
        if (it != retry_queue_.end())
          it->second = *r.retry;
        else
          retry_queue_.emplace_back(c.name, *r.retry);
      }
    } catch (const std::exception& e) {
      log::error("ISIWatcher: failed to handle " + c.name + ": " + e.what());
      seen_.erase(c.name);
    }
  }
}

// Tells a mere change of time from new content. True for a touch that is_isi_self_touch
// recognises, or when the size is unchanged, a job owns the file and its digest does not differ
// from a stored one. From (100, 5000) to (160, 5000) the digest decides; a change to 5200 bytes is
// a bump only by the first test.
bool ISIWatcher::is_bump(const fs::path& fpath, const std::optional<FileSignature>& prev, const FileSignature& sig) {
  if (is_isi_self_touch(app_, fpath.string(), sig.first)) return true;
  if (prev && prev->second == sig.second) {
    try {
      if (!isi_path_owned_by_job(app_, fpath.string())) return false;
      // A touch leaves a job's ripped file as it was; the RIP writing it anew at the same length
      // does not, and goes on to be told as a re-rip.
      const auto owner = page_owning_isi(app_, fpath.string());
      const std::string had = owner ? page_isi_hash(app_, owner->job_id, owner->page_num) : std::string();
      return had.empty() || isi_sha256(app_.files(), fpath) == had;
    } catch (const std::exception& e) {
      log::warning("ISIWatcher: ownership check failed for " + fpath.string() + ": " + e.what());
      return false;
    }
  }
  return false;
}

// Looks once at each queued file and tries to find its job. Finished names are collected and
// removed at the end, so the queue's elements stay in place while a reference to one is in use.
// Names still queued come round on the next tick.
void ISIWatcher::retry_pass() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : retry_queue_) names.push_back(name);
  std::set<std::string> done;
  for (const auto& name : names) {
    if (stopping()) break;
    auto it = std::find_if(retry_queue_.begin(), retry_queue_.end(), [&](const auto& e) { return e.first == name; });
    if (it == retry_queue_.end()) continue;
    IsiRetryEntry& entry = it->second;
    try {
      // A queued file that vanished or changed is dropped; a changed one is read again as new.
      platform::FileStatus looked;
      const auto now_sig = signature_of(app_.files(), entry.fpath, looked);
      if (!now_sig || now_sig->first != entry.isi_mtime || now_sig->second != entry.size) {
        log::info("ISIWatcher: " + name + (now_sig ? " changed" : " vanished") + " while waiting for a job; " +
                  (now_sig ? "reading it again" : "dropped"));
        // Forgetting the signature makes a changed file an arrival for the next scan. Without
        // that, seen_ could already hold the new signature, put there by scan_changes, and the
        // file would be passed over.
        seen_.erase(name);
        done.insert(name);
        continue;
      }
      const std::string base = isi::strip_isi_suffix(name);
      const std::string resolution = util::get_text(entry.parsed_isi, "resolution");
      std::optional<std::string> job;
      int64_t split = 1, page = 1;
      // Three ways to a job, and the first hit wins: rip token, expected name, then
      // find_matching_job. The page number comes from the file name for the first and last, and
      // from the expectation for the second, or 1 if it gives none.
      const TokenMatch tm = match_by_rip_token(app_, base);
      if (tm.job_id) {
        job = tm.job_id;
        split = tm.split_page_count;
        page = isi::page_num_from_base(base);
      } else {
        const db::ExpectedIsiMatch em = db::db_find_job_by_expected_isi(app_, base, resolution);
        if (em.job_id) {
          job = em.job_id;
          split = em.split_page_count;
          page = em.page_num.value_or(1);
        } else if (auto sm = find_matching_job(app_, tick_, base, resolution, entry.isi_mtime)) {
          job = sm->job_id;
          split = sm->split_page_count;
          page = isi::page_num_from_base(base);
        }
      }
      if (job) {
        log::info("ISIWatcher: retry matched " + name + " -> job " + *job);
        // The same road as a first match: page claim, second-file check, publish, record, settle.
        handle_matched_isi(app_, MatchedIsi{name, entry.fpath, *job, page, split, entry.parsed_isi, "isi-retry", looked});
        // Only reached when handle_matched_isi has returned. If it throws, the entry stays queued
        // with its attempts unchanged and is matched anew on the next tick.
        done.insert(name);
      } else {
        entry.attempts += 1;
        // With max_retries at 10, the failed look that brings attempts to 9 keeps the file queued
        // and the next one gives up. seen_ keeps its signature, so the file is not read again
        // unless it changes.
        if (entry.attempts >= timings_.max_retries) {
          log::warning("ISIWatcher: giving up on " + name + " after " + std::to_string(entry.attempts) +
                       " retries (base='" + base + "')");
          log::info("ISIWatcher: " + name + " stays unmatched; link it to a part to publish it");
          try {
            record_unassigned_isi(app_, entry.fpath, entry.parsed_isi);
          } catch (const std::exception& e) {
            log::warning("ISIWatcher: could not record " + name + " as unassigned: " + e.what());
          }
          // The note is kept even when the record above could not be written, so the file can
          // still be found through unmatched_notes().
          note_unmatched(name, UnmatchedNote{entry.fpath, entry.parsed_isi.is_object() ? entry.parsed_isi : Json::object(),
                                             util::now_local()});
          done.insert(name);
        }
      }
    } catch (const std::exception& e) {
      log::error("ISIWatcher: retry failed for " + name + ": " + e.what());
    }
  }
  std::erase_if(retry_queue_, [&](const auto& e) { return done.count(e.first) > 0; });
}

}  // namespace tollmark::rip
