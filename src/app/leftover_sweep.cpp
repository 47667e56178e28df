#include "app/leftover_sweep.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/app.hpp"
#include "designer/send/send_records.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"

namespace tollmark::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_SUFFIX = ".tmp";

bool ends_with_tmp(const std::string& name) { return name.size() > TEMP_SUFFIX.size() && name.ends_with(TEMP_SUFFIX); }

// The staging folders of sends that never finished: no send runs before the start is done.
size_t sweep_send_stagings(core::App& app) {
  const fs::path sends = designer::send_design_dir(app, "x").parent_path();
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(sends, ec))) return 0;
  size_t removed = 0;
  for (auto it = fs::directory_iterator(sends, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    if (!ends_with_tmp(name) || !fs::is_directory(fs::symlink_status(it->path(), e2))) continue;
    // remove_all removes a link inside as a link, never what it points at.
    if (fs::remove_all(it->path(), e2) > 0 && !e2) ++removed;
  }
  return removed;
}

// "<file>.<pid>.tmp" and "<file>.bak.<pid>.tmp" of a process that has ended.
size_t sweep_settings_temps(core::App& app) {
  const fs::path config = app.settings.path();
  if (config.empty()) return 0;
  const fs::path folder = config.parent_path().empty() ? fs::path(".") : config.parent_path();
  const std::string file = config.filename().string();
  size_t removed = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ends_with_tmp(name)) continue;
    std::string_view middle;
    for (const std::string& prefix : {file + ".bak.", file + "."}) {
      if (name.size() > prefix.size() + TEMP_SUFFIX.size() && name.compare(0, prefix.size(), prefix) == 0) {
        middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - TEMP_SUFFIX.size());
        break;
      }
    }
    int pid = 0;
    const auto [end, err] = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
    if (middle.empty() || err != std::errc() || end != middle.data() + middle.size() || pid <= 0) continue;
    if (pid == ::getpid() || platform::process_exe(pid)) continue;  // a save still under way
    std::error_code e2;
    if (fs::is_regular_file(fs::symlink_status(it->path(), e2)) && fs::remove(it->path(), e2)) ++removed;
  }
  return removed;
}

}  // namespace

LeftoverSweepResult sweep_leftovers(core::App& app) {
  LeftoverSweepResult r;
  try {
    r.send_stagings = sweep_send_stagings(app);
    r.settings_temps = sweep_settings_temps(app);
  } catch (const std::exception& e) {
    log::warning(std::string("Leftover sweep failed: ") + e.what());
  }
  if (r.send_stagings + r.settings_temps > 0)
    log::info("Leftovers removed: " + std::to_string(r.send_stagings) + " unfinished send folder(s), " +
              std::to_string(r.settings_temps) + " temporary settings file(s)");
  return r;
}

}  // namespace tollmark::app
