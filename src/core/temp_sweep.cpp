#include "core/temp_sweep.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/file_names.hpp"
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
      std::error_code ec;
      // The root itself must be a real folder, not a link to somewhere else.
      if (!fs::is_directory(fs::symlink_status(root, ec))) continue;
      std::vector<fs::directory_entry> entries;
      // directory_iterator does not follow directory links unless asked to.
      for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        entries.push_back(*it);
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() > b.path(); });
      for (const auto& e : entries) {
        std::error_code eec;
        auto st = fs::symlink_status(e.path(), eec);
        if (eec) continue;
        if (fs::is_symlink(st)) {
          // A link is removed as an entry of its own when old; what it points at is never touched.
          continue;
        }
        if (fs::is_regular_file(st)) {
          auto mtime = fs::last_write_time(e.path(), eec);
          if (eec) continue;
          double mt = std::chrono::duration<double>(std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
          if (now - mt <= rule.max_age_s) continue;
          auto size = fs::file_size(e.path(), eec);
          if (eec) continue;
          if (const platform::WriteError err = platform::remove_file(files, e.path())) {
            log::warning("temp sweep: " + err.describe());
            continue;
          }
          total.files += 1;
          total.bytes += size;
        } else if (fs::is_directory(st)) {
          // Refused while the folder holds anything, which is what keeps it: nothing to tell.
          (void)platform::remove_file(files, e.path());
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
