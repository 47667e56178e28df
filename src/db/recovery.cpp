#include "db/recovery.hpp"

#include "core/app.hpp"
#include "db/salvage.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "web/data_notices.hpp"

namespace tollmark::db {

namespace {

// Copies a file with its content and modification time.
void copy_with_times(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::last_write_time(to, fs::last_write_time(from));
}

void clear_scratch(const std::vector<fs::path>& scratch) {
  for (const auto& p : scratch) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    fs::remove(p, ec);
    if (ec) log::warning("Could not remove " + p.filename().string() + ": " + ec.message());
  }
}

}  // namespace

void db_recover(core::App& app, const std::string& problem, const CheckPolicy& policy) {
  const fs::path db_path = app.db.path();
  const fs::path dir = db_path.parent_path();
  const std::string d = db_path.filename().string();
  const fs::path aside = dir / (d + ".corrupt-" + util::file_stamp());
  const std::string aside_name = aside.filename().string();

  log::error("*** DATABASE DAMAGE DETECTED *** " + d + ": " + problem);
  auto backup = db_newest_backup(db_path, policy);

  app.db.close_idle();  // the file is moved aside: no connection may keep it open
  std::vector<std::pair<fs::path, fs::path>> moves{{db_path, aside}};
  for (const auto& side : db_sidecars(db_path)) {
    std::error_code ec;
    if (fs::exists(side, ec)) {
      std::string suffix = side.string().substr(db_path.string().size());
      moves.emplace_back(side, fs::path(aside.string() + suffix));
    }
  }
  // All or nothing: a file that cannot be moved puts back the ones moved before it, so that the next
  // start finds the database beside its own sidecars, never a stale -wal beside a new file.
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const auto& [from, to] : moves) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code back;
        fs::rename(it->second, it->first, back);
        if (back) log::error("Could not put " + it->second.filename().string() + " back: " + back.message());
      }
      throw DatabaseInUseError("Quarvel's job database (" + d + ") is damaged and could not be set aside for repair: " +
                               ec.message() + ". Close any program that has it open and start Quarvel again.");
    }
    moved.emplace_back(from, to);
  }
  log::error("The damaged database was moved to " + aside_name + " (with its -wal/-shm)");

  const fs::path building = dir / (d + ".recovering");
  const fs::path source = dir / (d + ".recovering-src");
  std::vector<fs::path> scratch{building, source};
  for (auto& p : db_sidecars(building)) scratch.push_back(p);
  for (auto& p : db_sidecars(source)) scratch.push_back(p);
  clear_scratch(scratch);

  SalvageResult result;
  try {
    copy_with_times(aside, source);
    fs::path aside_wal = aside.string() + "-wal";
    std::error_code ec;
    if (fs::exists(aside_wal, ec)) copy_with_times(aside_wal, source.string() + "-wal");
    result = db_salvage(source, building, backup);
    fs::rename(building, db_path);
  } catch (const std::exception& e) {
    log::error(std::string("Database salvage failed; starting with an empty database: ") + e.what());
    result.clear();
  }
  clear_scratch(scratch);

  int64_t jobs = 0;
  for (const auto& [table, n] : result)
    if (table == "jobs") jobs = n;
  if (!result.empty()) {
    std::vector<std::string> parts;
    for (const auto& [table, n] : result) parts.push_back(std::to_string(n) + " " + table);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? ", " : "") + parts[i];
    log::error("Database recovered from " + aside_name + ": " + joined);
    web::add_data_notice(app, "db_recovered", aside_name, Json{{"count", jobs}});
  } else {
    log::error("Nothing could be recovered from " + aside_name + "; job history starts empty");
    web::add_data_notice(app, "db_reset", aside_name);
  }
}

}  // namespace tollmark::db
