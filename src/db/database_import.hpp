#pragma once
// Taking over the job database of an earlier install: its copy is checked and brought to the
// current schema beside the live database, then its content replaces the live content in one write
// while new connections wait. Runs on the caller's thread.
#include <filesystem>
#include <stdexcept>

namespace tollmark::core {
class App;
}

namespace tollmark::db {

// The file is damaged or is not a job database of this program; the message says why.
class NotAJobDatabase : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks that the database file `copy` (a private copy, changed here) is a job database of this
// program: readable and undamaged, a `jobs` table with its key columns, and no views or triggers
// (this program makes none, and they would run on our own writes). Then brings it to the current
// schema and to the live database's page size. Throws NotAJobDatabase, or DbError when the file
// cannot be written.
void prepare_imported_database(core::App& app, const std::filesystem::path& copy);

// Replaces the whole content of the App's job database with that of `prepared` (from
// prepare_imported_database) in one write transaction: connections open meanwhile keep reading the
// content of before, new ones wait for the end. Then brings the live file through init_db. Throws
// DbError when the write fails (the live content is then unchanged).
void replace_database_content(core::App& app, const std::filesystem::path& prepared);

}  // namespace tollmark::db
