/*
 * Finds older ripped files and keeps the last answer for reuse. older_candidates builds a Key and
 * compares it with the one in OlderScanCache; on a miss, scan lists the folder, drops the files
 * the database already accounts for and sorts the rest. The Key is taken before the scan, so a
 * change that moves one of its fields meanwhile makes the next call scan again. The mutex is not
 * held during the scan.
 */
#include "rip/publish/older_scan.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/isi_ownership.hpp"
#include "platform/file_reads.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto MAX_AGE = std::chrono::seconds(1);
// A folder changed this recently may change again within the same tick of its clock, unseen.
constexpr auto RACY = std::chrono::milliseconds(50);

struct Key {
  std::string folder;
  double since = 0;
  fs::file_time_type folder_mtime;
  uint64_t watcher_changes = 0;
  uint64_t db_version = 0;
  bool operator==(const Key&) const = default;
};

// mu guards the fields below it. The list is shared as const, so a caller can go on reading its
// answer after a newer one has replaced it here.
class OlderScanCache {
 public:
  explicit OlderScanCache(core::App&) {}
  std::mutex mu;
  bool valid = false;
  Key key;
  Clock::time_point taken;
  std::shared_ptr<const std::vector<OlderCandidate>> found;
  bool refreshing = false;  // a caller scans again for an answer whose age alone ran out
};

std::vector<OlderCandidate> scan(core::App& app, const std::string& output, double since) {
  std::vector<OlderCandidate> found;
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = app.files().list_folder(output, entries))
    throw fs::filesystem_error("directory_iterator::directory_iterator", output, ec);
  for (const auto& e : entries) {
    if (!util::to_lower(e.name).ends_with(".isi")) continue;
    const fs::path path = fs::path(output) / e.name;
    platform::FileStatus st;
    // status gives an error code, so a file gone since the listing is skipped, like a folder whose
    // name ends in .isi.
    if (app.files().status(path, st) || st.kind != platform::FileKind::file) continue;
    const double mtime = platform::epoch_seconds(st.write_time);
    // A file at exactly the limit is not older: with since 1000, 999.5 stays and 1000 is left out.
    if (since != 0 && mtime >= since) continue;
    found.push_back({e.name, path.string(), static_cast<int64_t>(st.size), mtime});
  }
  if (found.empty()) return found;
  std::set<std::string> skip;
  {
    core::Connection conn = app.db.open();
    skip = db::owned_isi_paths(conn);
    for (const auto& row : conn.query("SELECT path FROM unassigned_isi WHERE status = 'unassigned'"))
      skip.insert(db::isi_path_key(util::get_text(row, "path")));
  }
  std::erase_if(found, [&](const OlderCandidate& c) { return skip.count(db::isi_path_key(c.path)) > 0; });
  std::stable_sort(found.begin(), found.end(),
                   [](const OlderCandidate& a, const OlderCandidate& b) { return a.mtime > b.mtime; });
  return found;
}

}  // namespace

std::shared_ptr<const std::vector<OlderCandidate>> older_candidates(core::App& app, const std::string& output,
                                                                    double since) {
  auto cache = app.service<OlderScanCache>();
  Key key;
  key.folder = output;
  key.since = since;
  platform::FileStatus folder_status;
  // Without the folder's time a change could go unseen, so no kept answer is given and the new one
  // is not marked valid.
  const bool keyed = !app.files().status(output, folder_status);
  if (keyed) key.folder_mtime = folder_status.write_time;
  key.watcher_changes = isi_folder_changes();
  key.db_version = core::commit_count();
  const auto now = Clock::now();
  // When only the answer's age has run out, one caller scans again while the callers meanwhile
  // are given the kept answer.
  bool refresh = false;
  if (keyed) {
    std::lock_guard lk(cache->mu);
    if (cache->valid && cache->key == key) {
      if (now - cache->taken < MAX_AGE || cache->refreshing) return cache->found;
      cache->refreshing = refresh = true;
    }
  }
  // Clears the flag on a throw too; left set, callers with the same key would get the old answer
  // whatever its age. The lock taken at the end is declared later and so released first, which
  // lets this guard lock the non-recursive mutex again.
  const util::ScopeGuard release([&] {
    if (!refresh) return;
    std::lock_guard lk(cache->mu);
    cache->refreshing = false;
  });
  auto found = std::make_shared<const std::vector<OlderCandidate>>(scan(app, output, since));
  // A folder changed 20 ms ago gives an answer that is returned but not reused. A folder time
  // ahead of this PC's clock gives a negative difference and counts as racy too.
  const bool racy = fs::file_time_type::clock::now() - key.folder_mtime < RACY;
  std::lock_guard lk(cache->mu);
  cache->valid = keyed && !racy;
  cache->key = key;
  // This is the time from before the scan, so a slow scan counts towards the answer's age.
  cache->taken = now;
  cache->found = found;
  return found;
}

}  // namespace tollmark::rip
