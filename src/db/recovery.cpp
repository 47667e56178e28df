#include "db/recovery.hpp"

#include <algorithm>
#include <chrono>

#include "core/app.hpp"
#include "db/salvage.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/data_notices.hpp"

namespace tollmark::db {

namespace {

// Copies a file with its content and modification time, checked and synced.
void copy_with_times(core::App& app, const fs::path& from, const fs::path& to) {
  platform::throw_if_failed(platform::copy_file_checked(app.files(), from, to, {}, true));
}

// Scratch files left behind change nothing the operator is told: the next repair clears them first.
void clear_scratch(core::App& app, const std::vector<fs::path>& scratch) {
  for (const auto& p : scratch) {
    const platform::WriteError err = platform::remove_file(app.files(), p);
    if (err) log::warning("Could not remove " + p.filename().string() + ": " + err.describe());
  }
}

// The name the damaged file is kept under: its stamp, and a number after it when a repair of the
// same second kept one there already (a start that repaired, stopped and repaired again), so that
// no kept file, nor a sidecar of one, is replaced and each notice names a file of its own.
fs::path aside_path(core::App& app, const fs::path& db_path) {
  const fs::path first = db_path.parent_path() / (db_path.filename().string() + ".corrupt-" + util::file_stamp());
  // A name that cannot be looked at counts as taken: it may hold a kept file.
  const auto held = [&](const fs::path& p) {
    platform::FileStatus st;
    const std::error_code ec = platform::file_status(app.files(), p, st);
    return !ec || !platform::names_nothing(ec);
  };
  const auto taken = [&](const fs::path& p) {
    if (held(p)) return true;
    for (const auto& side : db_sidecars(p))
      if (held(side)) return true;
    return false;
  };
  fs::path aside = first;
  for (int n = 2; taken(aside) && n <= DB_ASIDE_NAMES_TRIED; ++n) aside = first.string() + "-" + std::to_string(n);
  if (taken(aside))
    throw DatabaseInUseError("Quarvel's job database (" + db_path.filename().string() +
                             ") is damaged and could not be set aside for repair: the names for it are all taken. Move the " +
                             db_path.filename().string() + ".corrupt-* files out of its folder and start Quarvel again.");
  return aside;
}

// Moves the database and its sidecars to the set-aside names, all or nothing: a file that cannot
// be moved puts back the ones moved before it, so that the next start finds the database beside its
// own sidecars, never a stale -wal beside a new file.
void set_aside(core::App& app, const fs::path& db_path, const fs::path& aside) {
  std::vector<std::pair<fs::path, fs::path>> moves{{db_path, aside}};
  for (const auto& side : db_sidecars(db_path)) {
    if (platform::exists(app.files(), side)) {
      std::string suffix = side.string().substr(db_path.string().size());
      moves.emplace_back(side, fs::path(aside.string() + suffix));
    }
  }
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const auto& [from, to] : moves) {
    // Synced: after a power cut the next start finds the file under one name or the other.
    const platform::WriteError err = platform::rename_durably(app.files(), from, to);
    if (err) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const platform::WriteError back = platform::rename_durably(app.files(), it->second, it->first);
        if (back) log::error("Could not put " + it->second.filename().string() + " back: " + back.describe());
      }
      throw DatabaseInUseError("Quarvel's job database (" + db_path.filename().string() +
                               ") is damaged and could not be set aside for repair: " + err.code.message() +
                               ". Close any program that has it open and start Quarvel again.");
    }
    moved.emplace_back(from, to);
  }
}

// Salvages a copy of the set-aside file into `building` and moves that into the database's place.
// Empty when anything failed (logged).
SalvageResult salvage_into_place(core::App& app, const fs::path& aside, const fs::path& source, const fs::path& building,
                                 const fs::path& db_path, const std::optional<fs::path>& backup, std::vector<std::string>& lost) {
  try {
    copy_with_times(app, aside, source);
    fs::path aside_wal = aside.string() + "-wal";
    if (platform::exists(app.files(), aside_wal)) copy_with_times(app, aside_wal, source.string() + "-wal");
    SalvageResult result = db_salvage(app, source, building, backup, &lost);
    platform::throw_if_failed(platform::rename_durably(app.files(), building, db_path));
    return result;
  } catch (const std::exception& e) {
    log::error(std::string("Database salvage failed; starting with an empty database: ") + e.what());
  }
  return {};
}

std::optional<int64_t> rows_of(const SalvageResult& result, const std::string& table) {
  for (const auto& [name, n] : result)
    if (name == table) return n;
  return std::nullopt;
}

// The backup's modification time as a local time text.
std::string taken_at(platform::FileSystem& files, const fs::path& backup) {
  platform::FileStatus st;
  if (const std::error_code ec = files.status(backup, st)) throw fs::filesystem_error("last_write_time", backup, ec);
  return util::format_local(platform::epoch_seconds(st.write_time));
}

// Copies the backup into `building` (SQLite's online backup, so only a whole copy counts) and moves
// it into the database's place. The jobs of the restored file, or nullopt (logged) when the restore
// failed and the database's place holds what the salvage left.
std::optional<int64_t> restore_backup(core::App& app, const fs::path& backup, const fs::path& building, const fs::path& db_path) {
  try {
    db_online_backup(app, backup, building);
    int64_t jobs = 0;
    {
      core::Connection conn(building, app.db.options(core::OpenOptions::existing()));
      if (conn.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'jobs'")->get<int64_t>() > 0)
        jobs = conn.scalar("SELECT count(*) FROM jobs")->get<int64_t>();
    }
    platform::throw_if_failed(platform::rename_durably(app.files(), building, db_path));
    return jobs;
  } catch (const std::exception& e) {
    log::error("Database restore from " + backup.filename().string() + " failed: " + e.what());
  }
  return std::nullopt;
}

}  // namespace

void db_recover(core::App& app, const std::string& problem, const CheckPolicy& policy) {
  const fs::path db_path = app.db.path();
  const fs::path dir = db_path.parent_path();
  const std::string d = db_path.filename().string();
  const fs::path aside = aside_path(app, db_path);
  const std::string aside_name = aside.filename().string();

  log::error("*** DATABASE DAMAGE DETECTED *** " + d + ": " + problem);
  auto backup = db_newest_backup(app, db_path, policy);

  app.db.close_idle();  // the file is moved aside: no connection may keep it open
  set_aside(app, db_path, aside);
  log::error("The damaged database was moved to " + aside_name + " (with its -wal/-shm)");

  const fs::path building = dir / (d + ".recovering");
  const fs::path source = dir / (d + ".recovering-src");
  std::vector<fs::path> scratch{building, source};
  for (auto& p : db_sidecars(building)) scratch.push_back(p);
  for (auto& p : db_sidecars(source)) scratch.push_back(p);
  clear_scratch(app, scratch);
  std::vector<std::string> lost;  // tables neither the damaged file nor the backup gave back
  const SalvageResult result = salvage_into_place(app, aside, source, building, db_path, backup, lost);
  clear_scratch(app, scratch);

  // Without its job table the salvage saved nothing the operator counts on; a healthy backup holds
  // every job up to the start that wrote it.
  if (!rows_of(result, "jobs") && backup) {
    if (auto jobs = restore_backup(app, *backup, building, db_path)) {
      clear_scratch(app, scratch);
      const std::string at = taken_at(app.files(), *backup);
      log::error("Database restored from " + backup->filename().string() + " (written " + at + "): " +
                 std::to_string(*jobs) + " jobs; the damaged file is kept as " + aside_name);
      web::add_data_notice(app, "db_restored", aside_name,
                           Json{{"count", *jobs}, {"backup", backup->filename().string()}, {"backup_at", at}});
      return;
    }
    clear_scratch(app, scratch);
  }

  const int64_t jobs = rows_of(result, "jobs").value_or(0);
  if (!result.empty()) {
    std::vector<std::string> parts;
    for (const auto& [table, n] : result) parts.push_back(std::to_string(n) + " " + table);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
    log::error("Database recovered from " + aside_name + ": " + joined);
    Json notice{{"count", jobs}};
    if (!lost.empty()) {
      log::error("Database recovery could not bring back the table(s) " + util::join(lost, ", "));
      notice["lost"] = lost;
    }
    web::add_data_notice(app, "db_recovered", aside_name, notice);
  } else {
    log::error("Nothing could be recovered from " + aside_name + "; job history starts empty");
    web::add_data_notice(app, "db_reset", aside_name);
  }
}

}  // namespace tollmark::db
