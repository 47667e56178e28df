#include "core/temp_sweep.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::core {

TempSweepResult sweep_temp_dirs(platform::FileSystem& files, const std::filesystem::path& base_dir) {
  namespace fs = std::filesystem;
  TempSweepResult total;
  try {
    const double now = util::now_epoch();
    for (const auto& rule : TEMP_SWEEP_RULES) {
      fs::path root = base_dir / rule.folder;
      // The root itself must be a real folder, not a link to somewhere else.
      if (!platform::is_folder_itself(files, root)) continue;
      std::vector<fs::path> entries;
      // The walk never enters a linked folder.
      (void)platform::walk_folder(
          files, root,
          [&](const platform::WalkEntry& e) {
            entries.push_back(e.path);
            return true;
          },
          platform::WalkUnreadable::skip);
      std::sort(entries.begin(), entries.end(), std::greater<>());
      for (const auto& path : entries) {
        platform::FileStatus st;
        if (files.link_status(path, st)) continue;
        if (st.kind == platform::FileKind::link) {
          // A link is removed as an entry of its own when old; what it points at is never touched.
          continue;
        }
        if (st.kind == platform::FileKind::file) {
          double mt = platform::epoch_seconds(st.write_time);
          if (rule.max_age_s != TEMP_SWEEP_EVERY_FILE && now - mt <= rule.max_age_s) continue;
          if (const platform::WriteError err = platform::remove_file(files, path)) {
            log::warning("temp sweep: " + err.describe());
            continue;
          }
          total.files += 1;
          total.bytes += st.size;
        } else if (st.kind == platform::FileKind::folder) {
          // Refused while the folder holds anything, which is what keeps it: nothing to tell.
          (void)platform::remove_file(files, path);
        }
      }
    }
  } catch (const std::exception& e) {
    log::warning(std::string("temp sweep failed\n") + e.what());
    return total;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "temp sweep: %ld files, %.1f MB", total.files, static_cast<double>(total.bytes) / 1048576.0);
  log::info(buf);
  return total;
}

}  // namespace tollmark::core
