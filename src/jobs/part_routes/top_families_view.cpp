#include "jobs/part_routes/top_families_view.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/row_changes.hpp"
#include "db/file_library.hpp"
#include "isi/media_types.hpp"
#include "jobs/parts/artwork_family.hpp"

namespace tollmark::jobs {

namespace {

// The columns a row is read with; `live` as the route's filter decides it.
constexpr const char* ROW_COLUMNS =
    "SELECT rowid, (removed_at IS NULL OR removed_at = '') AND adopted = 0, id, timestamp, filename, category, "
    "source_path, original_path FROM jobs";

std::string text_at(const db::Statement& st, int col) {
  return st.column_type(col) == db::ColumnType::Text ? std::string(st.get_bytes(col)) : std::string();
}

}  // namespace

TopFamiliesView::TopFamiliesView(core::App& app) : app_(app) { db::watch_row_changes("jobs"); }

void TopFamiliesView::put(int64_t rowid, Row row) {
  if (row.live) {
    Part& part = parts_[row.job.category];
    part.rowids.insert(rowid);
    part.stale = true;
  }
  rows_[rowid] = std::move(row);
}

void TopFamiliesView::drop(int64_t rowid) {
  auto it = rows_.find(rowid);
  if (it == rows_.end()) return;
  if (it->second.live) {
    auto part = parts_.find(it->second.job.category);
    if (part != parts_.end()) {
      part->second.rowids.erase(rowid);
      part->second.stale = true;
    }
  }
  rows_.erase(it);
}

namespace {

// One row of ROW_COLUMNS as the view keeps it.
template <typename Put>
void read_rows(db::Statement& st, const std::filesystem::path& root, Put&& put) {
  while (st.step()) {
    const int64_t rowid = st.get_int64(0);
    TopFamiliesView::Row row;
    row.live = st.column_type(1) == db::ColumnType::Integer && st.get_int64(1) == 1;
    if (row.live) {
      VersionedJob& v = row.job;
      v.id = text_at(st, 2);
      v.timestamp = text_at(st, 3);
      v.filename = text_at(st, 4);
      v.category = st.column_type(5) == db::ColumnType::Text ? std::string(st.get_bytes(5))
                                                             : rip::value_text(st.get_json(5));
      v.identity = version_identity(root, text_at(st, 6), text_at(st, 7), v.filename);
    }
    put(rowid, std::move(row));
  }
}

}  // namespace

void TopFamiliesView::read_all(db::Connection& conn) {
  rows_.clear();
  parts_.clear();
  auto st = conn.prepare(ROW_COLUMNS);
  read_rows(st, root_, [this](int64_t rowid, Row row) { put(rowid, std::move(row)); });
}

bool TopFamiliesView::read_changed(db::Connection& conn, const std::vector<int64_t>& rowids) {
  for (const auto& chunk : db::chunked(rowids)) {
    for (int64_t rowid : chunk) drop(rowid);
    auto st = conn.prepare(std::string(ROW_COLUMNS) + " WHERE rowid IN (" + db::placeholders(chunk.size()) + ")");
    st.bind_all(std::vector<db::Value>(chunk.begin(), chunk.end()));
    read_rows(st, root_, [this](int64_t rowid, Row row) { put(rowid, std::move(row)); });
  }
  // Rows the library deleted without telling (see db::rows_changed) leave the counts apart.
  const auto count = conn.scalar("SELECT count(*) FROM jobs");
  return count && count->is_number_integer() && count->get<int64_t>() == static_cast<int64_t>(rows_.size());
}

Json TopFamiliesView::top(db::Connection& conn, int64_t limit) {
  std::lock_guard lk(mu_);
  // Taken before the table is read: a commit journaled later is read at the next request.
  const uint64_t position = db::row_change_position();
  const std::string file = conn.file_name();
  const auto root = db::library_root(app_);
  const auto now = std::chrono::steady_clock::now();
  bool whole = !built_ || file != file_ || root != root_ || now - read_at_ > TOP_VIEW_MAX_AGE;
  if (!whole) {
    const auto changed = db::rows_changed(file_, "jobs", position_, position);
    whole = !changed || !read_changed(conn, *changed);
  }
  if (whole) {
    built_ = false;
    file_ = file;
    root_ = root;
    read_all(conn);
    read_at_ = now;
  }
  built_ = true;
  position_ = position;

  std::vector<std::pair<int64_t, const Part*>> order;  // parts by their first live row
  for (auto it = parts_.begin(); it != parts_.end();) {
    Part& part = it->second;
    if (part.rowids.empty()) {
      it = parts_.erase(it);
      continue;
    }
    if (part.stale) {
      std::vector<const VersionedJob*> jobs;
      jobs.reserve(part.rowids.size());
      for (int64_t rowid : part.rowids) jobs.push_back(&rows_.at(rowid).job);
      part.entries = part_top_entries(app_, jobs);
      part.stale = false;
    }
    order.emplace_back(*part.rowids.begin(), &part);
    ++it;
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const TopFamilyEntry*> entries;
  for (const auto& [first, part] : order)
    for (const auto& e : part->entries) entries.push_back(&e);
  return top_family_list(std::move(entries), limit);
}

}  // namespace tollmark::jobs
