// The one-time replacement of starter files that no longer match their part's height.
#include "jobs/part_routes/starter_resize.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "rip/part_files/seed_files.hpp"
#include "rip/part_files/seed_folder.hpp"
#include "net/folder_probe.hpp"
#include "net/net_paths.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "isi/isi_header.hpp"
#include "isi/media_types.hpp"
#include "rip/publish/printer_folder_index.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

namespace {

bool starter_resize_done(core::Connection& conn, const std::string& folder) {
  return conn.scalar("SELECT 1 FROM db_meta WHERE key = ?", {starter_resize_key(folder)}).has_value();
}

// An operating-system failure of one file step; the folder's pass stops there.
struct StepFailed {
  std::string what;
};

}  // namespace

std::string starter_resize_key(const std::string& folder) {
  return std::string(STARTER_RESIZE_KEY) + util::unicode_lower(net::normalize_folder_path(util::trim(folder)));
}

void repoint_adopted_starter(core::App& app, const std::string& category, const std::string& old_path,
                             const std::string& new_path) {
  std::optional<Json> old_id;
  {
    core::Connection conn = db::get_db(app);
    old_id = conn.scalar("SELECT id FROM jobs WHERE adopted = 1 AND adopted_path = ?", {old_path});
    const bool new_exists =
        conn.scalar("SELECT 1 FROM jobs WHERE adopted = 1 AND adopted_path = ?", {new_path}).has_value();
    if (old_id && new_exists) {
      conn.execute("UPDATE jobs SET removed_at = ? WHERE id = ?", {db::now_ts(), *old_id});
      return;
    }
  }
  if (!old_id) return;
  const fs::path local = platform::local_path(new_path);
  const auto header = isi::parse_isi_header(app.files(), local, app.settings);
  if (!header) return;
  std::error_code ec;
  rip::FileStat st;
  st.mtime = rip::file_mtime_epoch(app.files(), local, ec);
  const auto size = platform::file_size(app.files(), local);
  if (!size) return;
  st.size = static_cast<int64_t>(*size);
  rip::db_upsert_adopted_job(app, Json{{"id", "media:" + category}, {"category", category}}, new_path, st,
                             header->to_json(), isi::value_text(*old_id));
}

std::pair<bool, std::vector<StarterReplacement>> resize_starter_files(core::App& app, const std::string& category,
                                                                      const std::string& folder) {
  std::vector<StarterReplacement> replaced;
  if (folder.empty() || !net::folder_ready(app, folder)) return {false, replaced};
  // Without a part file the right height is unknown: the folder waits for a later start, so a part
  // file added afterwards still gets its starters resized.
  const auto part = rip::seed_part_for_category(app, category);
  if (!part) return {false, replaced};
  const auto seeds = rip::list_seed_files(app);
  const auto choice = rip::seed_selection(seeds, part->height_in, rip::SEED_INK_SET);
  std::map<std::string, rip::SeedFile> seed_map;
  for (const auto& s : seeds)
    if (s.ink_set == rip::SEED_INK_SET) seed_map.insert_or_assign(util::unicode_lower(s.name), s);

  std::vector<std::string> names;
  {
    std::vector<platform::FolderEntry> entries;
    if (const std::error_code ec = app.files().list_folder(platform::local_path(folder), entries)) {
      log::warning("Starter resize: cannot read " + folder + " (" + ec.message() + "); trying again on a later start");
      return {false, replaced};
    }
    for (auto& e : entries) names.push_back(std::move(e.name));
  }
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    auto seed = seed_map.find(util::unicode_lower(name));
    if (seed == seed_map.end()) continue;
    std::optional<rip::SeedFile> replacement;
    for (const auto& c : choice)
      if (c.kind == seed->second.kind) replacement = c.file;
    if (!replacement || util::unicode_lower(replacement->name) == util::unicode_lower(name)) continue;
    const std::string old_path = net::join_folder_path(folder, name);
    const std::string new_path = net::join_folder_path(folder, replacement->name);
    const fs::path old_local = platform::local_path(old_path);
    const fs::path new_local = platform::local_path(new_path);
    try {
      if (!platform::is_file(app.files(), old_local) ||
          !rip::files_identical(app.files(), old_local.string(), seed->second.path))
        continue;
      const bool present = platform::exists(app.files(), new_local);
      if (present && !rip::files_identical(app.files(), new_local.string(), replacement->path)) {
        log::info("Starter resize: " + name + " in " + folder + " left as is; " + replacement->name +
                  " there is not Quarvel's");
        continue;
      }
      std::error_code ec;
      const double old_mtime = rip::file_mtime_epoch(app.files(), old_local, ec);
      if (ec) throw fs::filesystem_error("read time", old_local, ec);
      if (!present) {
        rip::copy_seed_file(app.files(), *replacement, folder);
        rip::note_isi_touched(app, new_path, old_mtime);
        platform::throw_if_failed(platform::set_file_times(app.files(), new_local, old_mtime));
      }
      platform::throw_if_failed(platform::remove_durably(app.files(), old_local));
    } catch (const std::exception& e) {
      log::warning("Starter resize: " + name + " in " + folder + " failed (" + e.what() +
                   "); trying again on a later start");
      return {false, replaced};
    }
    try {
      repoint_adopted_starter(app, category, old_path, new_path);
    } catch (const std::exception& e) {
      log::warning("Starter resize: job row for " + name + " not updated (" + e.what() + ")");
    }
    log::info("Starter resize: " + category + ": " + name + " -> " + replacement->name + " (part " +
              util::format_fixed(part->height_in, 2) + " in long)");
    replaced.push_back({name, replacement->name});
  }
  return {true, replaced};
}

Json resize_starter_files_once(core::App& app) {
  Json parts = Json::array();
  Json pending = Json::array();
  const Json folders = app.settings.get("media_printer_folders", Json::object());
  if (folders.is_object()) {
    for (const auto& [category, value] : folders.items()) {
      const std::string folder = util::trim(isi::value_text(value));
      if (folder.empty()) continue;
      {
        core::Connection conn = db::get_db(app);
        if (starter_resize_done(conn, folder)) continue;
      }
      std::pair<bool, std::vector<StarterReplacement>> pass{false, {}};
      try {
        pass = resize_starter_files(app, category, folder);
      } catch (const std::exception& e) {
        log::warning("Starter resize: " + category + " failed (" + e.what() + "); trying again on a later start");
      }
      if (!pass.second.empty()) parts.push_back(category);
      if (!pass.first) {
        pending.push_back(category);
        continue;
      }
      Json done_list = Json::array();
      for (const auto& r : pass.second) done_list.push_back(Json{{"old", r.old_name}, {"new", r.new_name}});
      const Json marker{{"at", db::now_ts()}, {"part", category}, {"replaced", std::move(done_list)}};
      core::Connection conn = db::get_db(app);
      conn.execute("INSERT OR REPLACE INTO db_meta (key, value) VALUES (?, ?)",
                   {starter_resize_key(folder), marker.dump()});
    }
  }
  if (!parts.empty()) {
    std::string names;
    for (const auto& p : parts) names += (names.empty() ? "" : ", ") + p.get<std::string>();
    log::info("Starter resize: starter files resized for " + std::to_string(parts.size()) + " part(s): " + names);
  }
  return Json{{"parts", std::move(parts)}, {"pending", std::move(pending)}};
}

}  // namespace tollmark::jobs
