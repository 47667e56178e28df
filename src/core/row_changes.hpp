#pragma once
// Which rows of a watched table this process's commits changed, so that a view built from the
// table can be brought up to date from those rows alone instead of the whole table.
//
// Every connection of the process records the rowids its statements insert, update or delete in a
// watched table; a commit to a WAL database hands them to a process-wide journal once the new data
// is visible, each commit at the next journal position. A reader takes the position before it
// reads the table; later, the rows changed since then are those journaled after it.
//
// What cannot be known comes back as nullopt, and the reader reads the whole table again: a
// commit with more changed rows than the journal keeps, positions dropped from the journal, a
// replaced file content (note_content_replaced), a database not in WAL mode (its commits are not
// known to be visible when journaled). Rows deleted without a change report of the library (the
// truncate optimisation of a DELETE without WHERE, rows a REPLACE conflict removes) are not
// journaled either: readers check a count of the table besides. Changes of the schema are not
// journaled (readers that depend on it check the schema version). Changes by other processes are
// not journaled. Safe from any thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tollmark::core {

class Connection;

// Starts journaling the changed rows of `table` (in every database file); the first call for a
// table must come before the view that reads the journal takes its first position.
void watch_row_changes(std::string_view table);

// The journal's position now.
uint64_t row_change_position();

// The rowids of `table` in the database file `file` (Connection::file_name) that
// commits journaled after position `since`, up to `until`, changed; sorted, each once. nullopt
// when they are not all known.
std::optional<std::vector<int64_t>> rows_changed(const std::string& file, std::string_view table, uint64_t since,
                                                 uint64_t until);

// What commits journaled after position `since`, up to `until`, changed in the database file
// `file`: the rowids per watched table (sorted, each once) and whether rows of tables not watched
// changed too. nullopt when it is not all known.
struct ChangedRows {
  std::vector<std::pair<std::string, std::vector<int64_t>>> tables;  // watched tables with changes
  bool others = false;
  const std::vector<int64_t>* of(std::string_view table) const;  // nullptr: none changed
};
std::optional<ChangedRows> changes_since(const std::string& file, uint64_t since, uint64_t until);

// The texts in the first column of the rows that `select` + " IN (...)" reads by the given rowids
// (the ids of a changed table's rows, say), added to `out`. False when they cannot be told: a row
// no longer there, a value that is no text, or a second column that reads other than 0.
bool texts_of_rows(Connection& conn, const std::vector<int64_t>& rowids, const std::string& select,
                   std::set<std::string>& out);

// A file's content was replaced as a whole: no reader can learn its rows from the journal across
// this position.
void note_content_replaced();

// Most changed rows the journal keeps (over all its commits).
inline constexpr size_t ROW_CHANGES_KEPT = 65536;

// The connection's side (core/connection.cpp): hooks of a library handle.
namespace row_changes {
void opened(sqlite3* db, const std::string& file, bool wal);
void row_changed(sqlite3* db, const char* table, int64_t rowid);
void committing(sqlite3* db);
void committed(sqlite3* db);
void rolled_back(sqlite3* db);
void closing(sqlite3* db);
}  // namespace row_changes

}  // namespace tollmark::core
