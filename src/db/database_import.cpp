#include "db/database_import.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "core/app.hpp"
#include "core/database.hpp"
#include "db/db_checks.hpp"
#include "db/printer_names.hpp"
#include "db/schema.hpp"
#include "isi/isi_naming.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::db {
namespace fs = std::filesystem;

namespace {

// The columns every version of the job table has had.
constexpr const char* JOB_KEY_COLUMNS[] = {"id", "timestamp", "filename"};

bool write_failure(const core::DbError& e) {
  const int primary = e.code() & 0xff;
  return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

void check_layout(core::Connection& c) {
  auto check = c.scalar("PRAGMA quick_check(1)");
  if (!check || !check->is_string() || check->get<std::string>() != "ok")
    throw NotAJobDatabase("the file is damaged" + (check && check->is_string() ? ": " + check->get<std::string>() : ""));
  if (auto foreign = c.query_one("SELECT type, name FROM sqlite_master WHERE type IN ('view', 'trigger') LIMIT 1"))
    throw NotAJobDatabase("it holds the " + (*foreign)["type"].get<std::string>() + " '" +
                          (*foreign)["name"].get<std::string>() + "', which no job database has");
  if (!c.table_exists("jobs")) throw NotAJobDatabase("it has no job table");
  const auto columns = c.table_columns("jobs");
  for (const char* key : JOB_KEY_COLUMNS)
    if (std::find(columns.begin(), columns.end(), key) == columns.end())
      throw NotAJobDatabase(std::string("its job table has no column '") + key + "'");
}

// Adds to the copy every column of the current layout that it lacks (a layout older than the
// migrations know of), as the current schema declares it. A column that cannot be added that way
// (a key, or required without a default) means the file is no job database of this program.
void complete_layout(core::Connection& c, const std::string& host_name, const std::string& printer_name) {
  core::Connection current("file:current-layout?mode=memory", core::OpenOptions{true, false, false, true, core::BUSY_TIMEOUT_MS});
  apply_schema(current, host_name, printer_name);
  for (const auto& table : current.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    const std::string name = table["name"].get<std::string>();
    const auto have = c.table_columns(name);
    for (const auto& col : current.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", {name})) {
      const std::string column = col["name"].get<std::string>();
      if (std::find(have.begin(), have.end(), column) != have.end()) continue;
      const bool required = col["notnull"].get<int64_t>() != 0;
      if (col["pk"].get<int64_t>() != 0 || (required && col["dflt_value"].is_null()))
        throw NotAJobDatabase("its table '" + name + "' has no column '" + column + "'");
      // Type and default come from our own schema, never from the file.
      std::string decl = core::quote_ident(column) + " " + col["type"].get<std::string>();
      if (required) decl += " NOT NULL";
      if (!col["dflt_value"].is_null()) decl += " DEFAULT " + db::column_text(col["dflt_value"]);
      c.exec("ALTER TABLE " + core::quote_ident(name) + " ADD COLUMN " + decl);
    }
  }
}

int page_size(core::Connection& c) {
  auto n = c.scalar("PRAGMA page_size");
  return n && n->is_number_integer() ? n->get<int>() : 0;
}

}  // namespace

void prepare_imported_database(core::App& app, const fs::path& copy) {
  int live_page_size = 0;
  if (platform::is_file(app.files(), app.db.path())) {
    auto live = app.db.connect();
    live_page_size = page_size(live);
  }
  core::Connection c(copy, app.db.options(core::OpenOptions::existing()));
  // A file from elsewhere is read as data only: nothing in its schema runs code of its own.
  sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  try {
    c.exec("PRAGMA journal_mode=DELETE");
    check_layout(c);
  } catch (const core::DbError& e) {
    if (write_failure(e)) throw;
    throw NotAJobDatabase(e.what());
  }
  try {
    const std::string host = isi::host_display_name();
    const std::string printer = printer_display_name(app);
    core::Transaction tx(c);
    apply_schema(c, host, printer);
    complete_layout(c, host, printer);
    tx.commit();
  } catch (const core::DbError& e) {
    if (write_failure(e)) throw;
    throw NotAJobDatabase(std::string("its tables cannot be brought to the current layout: ") + e.what());
  }
  // The live file is in WAL mode, which takes a copy only at its own page size.
  if (live_page_size > 0 && page_size(c) != live_page_size) {
    c.exec("PRAGMA page_size=" + std::to_string(live_page_size));
    c.exec("VACUUM");
  }
}

void replace_database_content(core::App& app, const fs::path& prepared) {
  {
    auto replacing = app.db.begin_replacement();
    db_online_backup(app, prepared, app.db.path());
  }
  init_db(app);
}

}  // namespace tollmark::db
