#include "core/row_changes.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

namespace tollmark::db {

namespace {

// How many commits the journal keeps at most (commits of unknown rows hold none).
constexpr size_t COMMITS_KEPT = 4096;

using Row = std::pair<uint16_t, int64_t>;  // watched table, rowid

// What a handle's open transaction has changed so far.
struct Pending {
  std::string file;
  bool wal = false;
  bool overflow = false;  // more rows than the journal keeps: not known one by one
  std::vector<Row> rows;
};

struct Commit {
  uint64_t position = 0;
  std::string file;  // empty: every file
  bool unknown = false;
  std::vector<Row> rows;
};

struct Journal {
  std::mutex mu;
  std::vector<std::string> tables;
  std::unordered_map<sqlite3*, Pending> pending;
  std::deque<Commit> commits;
  std::set<std::string> untrusted;  // files written without WAL
  size_t kept_rows = 0;
  uint64_t position = 0;
  uint64_t dropped_through = 0;  // the commits up to this position are gone
};

// Never destroyed: hooks of handles still open at exit may run late.
Journal& journal() {
  static Journal* j = new Journal;
  return *j;
}

void append(Journal& j, Commit c) {
  c.position = ++j.position;
  j.kept_rows += c.rows.size();
  j.commits.push_back(std::move(c));
  while (!j.commits.empty() && (j.kept_rows > ROW_CHANGES_KEPT || j.commits.size() > COMMITS_KEPT)) {
    j.dropped_through = j.commits.front().position;
    j.kept_rows -= j.commits.front().rows.size();
    j.commits.pop_front();
  }
}

}  // namespace

void watch_row_changes(std::string_view table) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  if (std::find(j.tables.begin(), j.tables.end(), table) == j.tables.end()) j.tables.emplace_back(table);
}

uint64_t row_change_position() {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  return j.position;
}

std::optional<std::vector<int64_t>> rows_changed(const std::string& file, std::string_view table, uint64_t since,
                                                 uint64_t until) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  const auto t = std::find(j.tables.begin(), j.tables.end(), table);
  if (t == j.tables.end() || j.untrusted.count(file) || since < j.dropped_through) return std::nullopt;
  const auto index = static_cast<uint16_t>(t - j.tables.begin());
  std::vector<int64_t> out;
  for (const auto& c : j.commits) {
    if (c.position <= since || c.position > until || (!c.file.empty() && c.file != file)) continue;
    if (c.unknown) return std::nullopt;
    for (const auto& [table_index, rowid] : c.rows)
      if (table_index == index) out.push_back(rowid);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void note_content_replaced() {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  Commit c;
  c.unknown = true;
  append(j, std::move(c));
}

namespace row_changes {

void opened(sqlite3* db, const std::string& file, bool wal) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  j.pending[db] = Pending{file, wal, false, {}};
}

void row_changed(sqlite3* db, const char* table, int64_t rowid) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  const auto t = std::find(j.tables.begin(), j.tables.end(), table);
  if (t == j.tables.end()) return;
  Pending& p = j.pending[db];
  if (p.overflow) return;
  if (p.rows.size() >= ROW_CHANGES_KEPT) {
    p.overflow = true;
    p.rows = {};
    return;
  }
  p.rows.emplace_back(static_cast<uint16_t>(t - j.tables.begin()), rowid);
}

void committing(sqlite3* db) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  auto it = j.pending.find(db);
  if (it == j.pending.end() || it->second.wal || (it->second.rows.empty() && !it->second.overflow)) return;
  // Without WAL there is no call once the commit is visible: the file's rows are never taken from
  // the journal again.
  j.untrusted.insert(it->second.file);
  it->second.rows.clear();
  it->second.overflow = false;
}

void committed(sqlite3* db) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  auto it = j.pending.find(db);
  if (it == j.pending.end()) return;
  Pending& p = it->second;
  if (p.rows.empty() && !p.overflow) return;
  Commit c;
  c.file = p.file;
  c.unknown = p.overflow;
  c.rows = std::move(p.rows);
  p.rows = {};
  p.overflow = false;
  append(j, std::move(c));
}

void rolled_back(sqlite3* db) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  auto it = j.pending.find(db);
  if (it == j.pending.end()) return;
  it->second.rows.clear();
  it->second.overflow = false;
}

void closing(sqlite3* db) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  j.pending.erase(db);
}

}  // namespace row_changes

}  // namespace tollmark::db
