// Settling, wholeness and give-up of new and rewritten ripped files in the ISI watcher.
#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "db/expected_isi.hpp"
#include "isi/isi_naming.hpp"
#include "net/net_paths.hpp"
#include "rip/ripped/isi_completeness.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

bool ISIWatcher::settled(const std::string& fname, const std::string& folder, const FileSignature& sig) {
  const double wait = net::path_is_remote(folder) ? timings_.stable_remote_s : timings_.stable_s;
  const double now = util::steady_seconds();  // a clock set back must not hold the file unsettled
  auto it = settling_.find(fname);
  if (it == settling_.end() || it->second.sig != sig) {
    settling_[fname] = SettlingEntry{sig, now};
    return false;
  }
  if (now - it->second.since < wait) return false;
  settling_.erase(it);
  return true;
}

bool ISIWatcher::whole(const std::string& fname, const fs::path& fpath, const FileSignature& sig,
                       const platform::FileStatus& looked) {
  // Judged by the length the tick's look found, the one that settled; a change after that look
  // gives the next tick's look another signature, and the file is handled as rewritten.
  const auto reason = isi_incomplete_reason(app_.files(), fpath, isi::machine_profile(app_.settings), &looked);
  if (!reason) {
    incomplete_.erase(fname);
    return true;
  }
  auto it = incomplete_.find(fname);
  if (it == incomplete_.end() || it->second.sig != sig) {
    if (it == incomplete_.end()) log::info("ISIWatcher: " + fname + " is not whole yet (" + *reason + "); waiting");
    incomplete_[fname] = IncompleteEntry{sig, util::steady_seconds(), *reason, false};
    return false;
  }
  it->second.reason = *reason;
  give_up_if_stale(fname, fpath, sig, it->second);
  return false;
}

bool ISIWatcher::still_short(const std::string& fname, const fs::path& fpath, const FileSignature& sig) {
  auto it = incomplete_.find(fname);
  if (it == incomplete_.end() || it->second.sig != sig || is_held_reason(it->second.reason)) return false;
  give_up_if_stale(fname, fpath, sig, it->second);
  return true;
}

void ISIWatcher::give_up_if_stale(const std::string& fname, const fs::path& fpath, const FileSignature& sig,
                                  IncompleteEntry& entry) {
  if (util::steady_seconds() - entry.since < timings_.incomplete_give_up_s) return;
  const std::string reason = entry.reason;
  const bool held = is_held_reason(reason);
  const std::string limit = util::format_fixed(timings_.incomplete_give_up_s, 0);
  if (held) {
    if (entry.surfaced) return;
    entry.surfaced = true;
    log::warning("ISIWatcher: " + fname + " could not be read for " + limit + " s (" + reason + "); still trying");
  } else {
    incomplete_.erase(fname);  // `entry` is gone from here on
    seen_[fname] = sig;
    log::warning("ISIWatcher: " + fname + " stayed short for " + limit + " s (" + reason +
                 "); not matched or published. Rip it again in ONYX.");
  }
  try {
    const std::string base = isi::strip_isi_suffix(fname);
    std::optional<std::string> job;
    int64_t page = 1;
    const TokenMatch tm = match_by_rip_token(app_, base);
    if (tm.job_id) {
      job = tm.job_id;
      page = isi::page_num_from_base(base);
    } else {
      const db::ExpectedIsiMatch em = db::db_find_job_by_expected_isi(app_, base);
      job = em.job_id;
      page = em.page_num.value_or(1);
    }
    if (job) {
      db::ArtifactUpdate u;
      // A file that cannot even be opened is no busy one: its job says that it cannot be read.
      const bool unopened = reason.starts_with(ISI_CANNOT_OPEN);
      u.error = std::string(unopened ? "unreadable" : held ? "held" : "incomplete") + "|" + fpath.filename().string() + "|" +
                std::to_string(sig.second);
      if (unopened) {
        // The system's own words: "it cannot be opened yet (Permission denied)".
        std::string why = util::trim(reason.substr(ISI_CANNOT_OPEN.size()));
        if (why.size() >= 2 && why.front() == '(' && why.back() == ')') why = why.substr(1, why.size() - 2);
        u.status = std::string(db::ISI_UNREADABLE_STATUS);
        u.error = *u.error + "|" + why;
      }
      db::db_update_artifact(app_, *job, "isi", page ? page : 1, u);
    }
  } catch (const std::exception& e) {
    log::warning("ISIWatcher: could not note the " + fname + " problem on its job: " + e.what());
  }
}

}  // namespace tollmark::rip
