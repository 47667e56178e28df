#include "app/leftover_sweep.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/app.hpp"
#include "designer/send/send_records.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "rip/submit/hot_folder.hpp"
#include "util/log.hpp"

namespace tollmark::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_SUFFIX = ".tmp";

bool ends_with_tmp(const std::string& name) { return name.size() > TEMP_SUFFIX.size() && name.ends_with(TEMP_SUFFIX); }

// The staging folders of sends that never finished: no send runs before the start is done.
size_t sweep_send_stagings(core::App& app) {
  const fs::path sends = designer::send_design_dir(app, "x").parent_path();
  if (!platform::is_folder_itself(app.files(), sends)) return 0;
  size_t removed = 0;
  std::vector<platform::FolderEntry> entries;
  (void)app.files().list_folder(sends, entries);  // none to list: none left over
  for (const platform::FolderEntry& entry : entries) {
    const fs::path path = sends / entry.name;
    if (!ends_with_tmp(entry.name) || !platform::is_folder_itself(app.files(), path)) continue;
    // The tree's removal takes a link inside as a link, never what it points at.
    if (const platform::WriteError err = platform::remove_tree(app.files(), path)) {
      log::warning("Leftover not removed: " + err.describe());
      continue;
    }
    ++removed;
  }
  return removed;
}

// The stage folders of hot-folder sends that never finished (the pages of a send split and
// adjusted before their placement): no send runs before the start is done.
size_t sweep_hot_folder_stages(core::App& app) {
  const fs::path stages = app.paths.base_dir / rip::STAGE_PARENT_DIR;
  if (!platform::is_folder_itself(app.files(), stages)) return 0;
  size_t removed = 0;
  std::vector<platform::FolderEntry> entries;
  (void)app.files().list_folder(stages, entries);  // none to list: none left over
  for (const platform::FolderEntry& entry : entries) {
    const fs::path path = stages / entry.name;
    if (!entry.name.starts_with(rip::STAGE_PREFIX) || !platform::is_folder_itself(app.files(), path)) continue;
    if (const platform::WriteError err = platform::remove_tree(app.files(), path)) {
      log::warning("Leftover not removed: " + err.describe());
      continue;
    }
    ++removed;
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
  std::vector<platform::FolderEntry> entries;
  (void)app.files().list_folder(folder, entries);  // none to list: none left over
  for (const platform::FolderEntry& entry : entries) {
    const std::string& name = entry.name;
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
    const fs::path path = folder / name;
    platform::FileStatus st;
    if (app.files().link_status(path, st) || st.kind != platform::FileKind::file) continue;
    if (const platform::WriteError removal = platform::remove_file(app.files(), path)) {
      log::warning("Leftover not removed: " + removal.describe());
      continue;
    }
    ++removed;
  }
  return removed;
}

// The folders the program writes under temporary names: its own folder and the pinned art folders
// (a queue item's new version is written beside its source).
std::vector<fs::path> written_folders(core::App& app) {
  std::vector<fs::path> out{app.paths.base_dir};
  const Json pins = app.settings.get("art_folders", Json::array());
  if (pins.is_array())
    for (const auto& p : pins)
      if (p.is_string() && !p.get<std::string>().empty()) out.push_back(platform::local_path(p.get<std::string>()));
  return out;
}

// The temporary files (platform::temporary_name), the journals SQLite keeps beside one, and the
// temporary folders (platform::temporary_folder_name) in those folders that are older than
// `started`: no write of this process is under way yet, so each was left by a program killed while
// writing. Never enters a linked folder.
size_t sweep_write_temporaries(core::App& app, fs::file_time_type started) {
  size_t removed = 0;
  for (const fs::path& folder : written_folders(app)) {
    (void)platform::walk_folder(
        app.files(), folder,
        [&](const platform::WalkEntry& e) {
          if (e.kind == platform::FileKind::link) return false;
          std::string name = e.path.filename().string();
          if (name.ends_with("-journal")) name.resize(name.size() - 8);
          const bool file = e.kind == platform::FileKind::file && platform::is_temporary_name(name);
          const bool tree = !file && e.kind == platform::FileKind::folder && platform::is_temporary_folder_name(e.path);
          if (!file && !tree) return true;
          platform::FileStatus st;
          if (app.files().status(e.path, st) || st.write_time >= started) return true;
          const platform::WriteError err =
              tree ? platform::remove_tree(app.files(), e.path) : platform::remove_file(app.files(), e.path);
          if (err) {
            log::warning("Leftover not removed: " + err.describe());
          } else {
            ++removed;
          }
          return !tree;
        },
        platform::WalkUnreadable::skip);
  }
  return removed;
}

}  // namespace

LeftoverSweepResult sweep_leftovers(core::App& app) {
  LeftoverSweepResult r;
  const fs::file_time_type started = fs::file_time_type::clock::now();
  try {
    r.send_stagings = sweep_send_stagings(app) + sweep_hot_folder_stages(app);
    r.settings_temps = sweep_settings_temps(app);
    r.write_temps = sweep_write_temporaries(app, started);
  } catch (const std::exception& e) {
    log::warning(std::string("Leftover sweep failed: ") + e.what());
  }
  if (r.send_stagings + r.settings_temps + r.write_temps > 0)
    log::info("Leftovers removed: " + std::to_string(r.send_stagings) + " unfinished send folder(s), " +
              std::to_string(r.settings_temps) + " temporary settings file(s), " + std::to_string(r.write_temps) +
              " unfinished file(s)");
  return r;
}

}  // namespace tollmark::app
