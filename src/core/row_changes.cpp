/*
 * Collects the rowids each library handle changes during a transaction and turns them, at commit,
 * into numbered entries of one process-wide list that readers query by a range of positions.
 * row_changed fills the handle's Pending; rolled_back, and committing on a handle without WAL,
 * empty it, while committed moves it into the list through append. The shared Journal is used
 * under its mutex, which append expects its caller to hold. A table must be registered before its
 * rows change, since row_changed notes rows of an unregistered table only as others.
 */
#include "core/row_changes.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/connection.hpp"

namespace tollmark::core {

namespace {

// How many commits the journal keeps at most (commits of unknown rows hold none).
constexpr size_t COMMITS_KEPT = 4096;

using Row = std::pair<uint16_t, int64_t>;  // watched table, rowid

// What a handle's open transaction has changed so far.
struct Pending {
  std::string file;
  bool wal = false;
  bool overflow = false;  // more rows than the journal keeps: not known one by one
  bool others = false;    // rows of tables not watched changed
  std::vector<Row> rows;
};

struct Commit {
  uint64_t position = 0;
  std::string file;  // empty: every file
  bool unknown = false;
  bool others = false;
  std::vector<Row> rows;
};

struct Journal {
  std::mutex mu;
  // Rows name their table by index into this list, so names are only ever added at the end;
  // removing or reordering one would make kept rows point at another table.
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

// Numbers the commit, then drops the oldest ones until both limits hold. With 65000 rows kept, a
// commit of 1000 makes 66000, over 65536, so commits leave from the front until the sum fits.
// row_changed caps one commit at the same limit, so the newest is not dropped for its own size.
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

const std::vector<int64_t>* ChangedRows::of(std::string_view table) const {
  for (const auto& [name, rows] : tables)
    if (name == table) return &rows;
  return nullptr;
}

std::optional<ChangedRows> changes_since(const std::string& file, uint64_t since, uint64_t until) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  // Equality is still answerable: with dropped_through 5, a reader at 5 needs commits from 6 on,
  // which are kept, while one at 4 needs the lost commit 5.
  if (j.untrusted.count(file) || since < j.dropped_through) return std::nullopt;
  std::vector<std::vector<int64_t>> per_table(j.tables.size());
  ChangedRows out;
  for (const auto& c : j.commits) {
    if (c.position <= since || c.position > until || (!c.file.empty() && c.file != file)) continue;
    if (c.unknown) return std::nullopt;
    out.others = out.others || c.others;
    for (const auto& [table_index, rowid] : c.rows) per_table[table_index].push_back(rowid);
  }
  for (size_t t = 0; t < per_table.size(); ++t) {
    auto& rows = per_table[t];
    if (rows.empty()) continue;
    // A row changed by several commits appears once per change: 7, 3, 7 becomes 3, 7.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    out.tables.emplace_back(j.tables[t], std::move(rows));
  }
  return out;
}

std::optional<std::vector<int64_t>> rows_changed(const std::string& file, std::string_view table, uint64_t since,
                                                 uint64_t until) {
  {
    // The lock must end with this block: changes_since takes the same non-recursive mutex.
    auto& j = journal();
    std::lock_guard lk(j.mu);
    if (std::find(j.tables.begin(), j.tables.end(), table) == j.tables.end()) return std::nullopt;
  }
  auto all = changes_since(file, since, until);
  if (!all) return std::nullopt;
  const auto* rows = all->of(table);
  // An empty list means that no row changed, unlike nullopt; the rows are copied because they
  // belong to the local result.
  return rows ? *rows : std::vector<int64_t>{};
}

void note_content_replaced() {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  // The file stays empty, so the entry stops readers of every file whose range spans it.
  Commit c;
  c.unknown = true;
  append(j, std::move(c));
}

bool texts_of_rows(Connection& conn, const std::vector<int64_t>& rowids, const std::string& select,
                   std::set<std::string>& out) {
  for (const auto& chunk : chunked(rowids)) {
    auto st = conn.prepare(select + " IN (" + placeholders(chunk.size()) + ")");
    st.bind_all(std::vector<Value>(chunk.begin(), chunk.end()));
    size_t found = 0;
    while (st.step()) {
      ++found;
      if (st.column_type(0) != ColumnType::Text || (st.column_count() > 1 && st.get_int64(1) != 0)) return false;
      out.emplace(st.get_bytes(0));
    }
    // The ids must be distinct: 4, 4 would find one row for two ids and give false. Texts added
    // before a false return stay in the output.
    if (found != chunk.size()) return false;
  }
  return true;
}

namespace row_changes {

void opened(sqlite3* db, const std::string& file, bool wal) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  Pending p;
  p.file = file;
  p.wal = wal;
  j.pending[db] = std::move(p);
}

void row_changed(sqlite3* db, const char* table, int64_t rowid) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  const auto t = std::find(j.tables.begin(), j.tables.end(), table);
  Pending& p = j.pending[db];
  if (t == j.tables.end()) {
    p.others = true;
    return;
  }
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
  if (it == j.pending.end() || it->second.wal ||
      (it->second.rows.empty() && !it->second.overflow && !it->second.others))
    return;
  // Without WAL there is no call once the commit is visible: the file's rows are never taken from
  // the journal again.
  j.untrusted.insert(it->second.file);
  // Emptied here, so that a following committed call finds nothing to journal.
  it->second.rows.clear();
  it->second.overflow = it->second.others = false;
}

void committed(sqlite3* db) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  auto it = j.pending.find(db);
  if (it == j.pending.end()) return;
  Pending& p = it->second;
  // A commit without noted changes takes no position.
  if (p.rows.empty() && !p.overflow && !p.others) return;
  Commit c;
  c.file = p.file;
  // An overflowed commit carries no rows but still takes a position, so ranges across it yield
  // nullopt.
  c.unknown = p.overflow;
  c.others = p.others;
  c.rows = std::move(p.rows);
  p.rows = {};
  p.overflow = p.others = false;
  append(j, std::move(c));
}

void rolled_back(sqlite3* db) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  auto it = j.pending.find(db);
  if (it == j.pending.end()) return;
  it->second.rows.clear();
  it->second.overflow = it->second.others = false;
}

void closing(sqlite3* db) {
  auto& j = journal();
  std::lock_guard lk(j.mu);
  j.pending.erase(db);
}

}  // namespace row_changes

}  // namespace tollmark::core
