#include "jobs/part_routes/top_families_view.hpp"

#include <algorithm>
#include <tuple>

#include "core/app.hpp"
#include "core/row_changes.hpp"
#include "db/file_library.hpp"
#include "isi/media_types.hpp"
#include "parts/artwork_family.hpp"
#include "parts/family_key_memo.hpp"

namespace tollmark::jobs {

namespace {

// The columns a row is read with; `live` as the route's filter decides it. A send that was refused
// made no rip and is no version.
constexpr const char* ROW_COLUMNS =
    "SELECT rowid, (removed_at IS NULL OR removed_at = '') AND adopted = 0 AND coalesce(status, '') <> 'failed', "
    "id, timestamp, filename, category, "
    "source_path, original_path FROM jobs";

std::string text_at(const core::Statement& st, int col) {
  return st.column_type(col) == core::ColumnType::Text ? std::string(st.get_bytes(col)) : std::string();
}

// One row of ROW_COLUMNS as the view keeps it.
template <typename Put>
void read_rows(core::Statement& st, const std::filesystem::path& root, Put&& put) {
  while (st.step()) {
    const int64_t rowid = st.get_int64(0);
    TopFamiliesView::Row row;
    row.live = st.column_type(1) == core::ColumnType::Integer && st.get_int64(1) == 1;
    if (row.live) {
      VersionedJob& v = row.job;
      v.id = text_at(st, 2);
      v.timestamp = text_at(st, 3);
      v.filename = text_at(st, 4);
      v.category = st.column_type(5) == core::ColumnType::Text ? std::string(st.get_bytes(5))
                                                             : isi::value_text(st.get_json(5));
      v.identity = parts::version_identity(root, text_at(st, 6), text_at(st, 7), v.filename);
    }
    put(rowid, std::move(row));
  }
}

}  // namespace

TopFamiliesView::TopFamiliesView(core::App& app) : app_(app) { core::watch_row_changes("jobs"); }

TopFamiliesView::Family& TopFamiliesView::family_of(const VersionedJob& job) {
  return parts_[job.category].families[app_.service<parts::FamilyKeyMemo>()->key_of(job.filename)];
}

void TopFamiliesView::put(int64_t rowid, Row row) {
  if (row.live) {
    Family& family = family_of(row.job);
    family.rowids.insert(rowid);
    family.stale = true;
    changed_ = true;
  }
  rows_[rowid] = std::move(row);
}

void TopFamiliesView::drop(int64_t rowid) {
  auto it = rows_.find(rowid);
  if (it == rows_.end()) return;
  if (it->second.live) {
    Family& family = family_of(it->second.job);
    family.rowids.erase(rowid);
    family.stale = true;
    changed_ = true;
  }
  rows_.erase(it);
}

void TopFamiliesView::read_all(core::Connection& conn) {
  rows_.clear();
  parts_.clear();
  changed_ = true;
  auto st = conn.prepare(ROW_COLUMNS);
  read_rows(st, root_, [this](int64_t rowid, Row row) {
    mu_.assert_held();  // read_rows calls back at once, under the lock of top()
    put(rowid, std::move(row));
  });
}

bool TopFamiliesView::read_changed(core::Connection& conn, const std::vector<int64_t>& rowids,
                                   std::chrono::steady_clock::time_point now) {
  // Whether a row may have gone without the journal telling: a row the library deletes unseen
  // (a DELETE without WHERE, a REPLACE conflict on `id`) leaves no changed row behind, or comes
  // with one that is new, gone, or under another id than it had.
  bool unseen_possible = rowids.empty();
  for (const auto& chunk : core::chunked(rowids)) {
    std::map<int64_t, Row> fresh_rows;
    auto st = conn.prepare(std::string(ROW_COLUMNS) + " WHERE rowid IN (" + core::placeholders(chunk.size()) + ")");
    st.bind_all(std::vector<core::Value>(chunk.begin(), chunk.end()));
    read_rows(st, root_, [&fresh_rows](int64_t rowid, Row row) { fresh_rows.emplace(rowid, std::move(row)); });
    for (int64_t rowid : chunk) {
      auto fresh = fresh_rows.find(rowid);
      if (fresh == fresh_rows.end()) {
        unseen_possible = true;
        drop(rowid);
        continue;
      }
      auto kept = rows_.find(rowid);
      if (kept == rows_.end() || !kept->second.live || !fresh->second.live || kept->second.job.id.empty() ||
          kept->second.job.id != fresh->second.job.id)
        unseen_possible = true;
      // A row whose grouped columns read as before (its notes changed, say) leaves its family be.
      if (kept != rows_.end() && kept->second == fresh->second) continue;
      drop(rowid);
      put(rowid, std::move(fresh->second));
    }
  }
  // Rows the library deleted without telling (see core::rows_changed) leave the counts apart. The
  // count reads a whole index of the table (most of the time of a reply after a live job's notes
  // or state changed): when only live rows changed in place under their ids, the count of at most
  // TOP_VIEW_COUNT_MAX_AGE ago stands.
  if (!unseen_possible && now - counted_at_ <= TOP_VIEW_COUNT_MAX_AGE) return true;
  const auto count = conn.scalar("SELECT count(*) FROM jobs");
  const bool same = count && count->is_number_integer() && count->get<int64_t>() == static_cast<int64_t>(rows_.size());
  if (same) counted_at_ = now;
  return same;
}

void TopFamiliesView::regroup() {
  if (!changed_) return;
  struct Ranked {
    const TopFamilyEntry* entry;
    int64_t part_first, family_first;
  };
  std::vector<Ranked> ranked;
  std::vector<const VersionedJob*> jobs;
  for (auto p = parts_.begin(); p != parts_.end();) {
    auto& families = p->second.families;
    int64_t part_first = INT64_MAX;
    const size_t part_at = ranked.size();
    for (auto f = families.begin(); f != families.end();) {
      Family& family = f->second;
      if (family.rowids.empty()) {
        f = families.erase(f);
        continue;
      }
      if (family.stale) {
        jobs.clear();
        for (int64_t rowid : family.rowids) jobs.push_back(&rows_.at(rowid).job);
        auto entries = part_top_entries(app_, jobs);  // one family: one entry at most
        family.entry.reset();
        if (!entries.empty()) family.entry = std::move(entries.front());
        family.stale = false;
      }
      const int64_t first = *family.rowids.begin();
      part_first = std::min(part_first, first);
      if (family.entry) ranked.push_back({&*family.entry, 0, first});
      ++f;
    }
    if (families.empty()) {
      p = parts_.erase(p);
      continue;
    }
    for (size_t i = part_at; i < ranked.size(); ++i) ranked[i].part_first = part_first;
    ++p;
  }
  // The order top_family_list ranks in, ties as the parts and their families were first met.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    const size_t av = a.entry->versions.size(), bv = b.entry->versions.size();
    return std::tuple(bv, b.entry->rips, a.part_first, a.family_first) <
           std::tuple(av, a.entry->rips, b.part_first, b.family_first);
  });
  ranked_.clear();
  ranked_.reserve(ranked.size());
  for (const auto& r : ranked) ranked_.push_back(r.entry);
  changed_ = false;
}

Json TopFamiliesView::top(core::Connection& conn, int64_t limit) {
  util::MutexLock lk(mu_);
  // Taken before the table is read: a commit journaled later is read at the next request.
  const uint64_t position = core::row_change_position();
  const std::string file = conn.file_name();
  const auto root = db::library_root(app_);
  const auto now = std::chrono::steady_clock::now();
  bool whole = !built_ || file != file_ || root != root_ || now - read_at_ > TOP_VIEW_MAX_AGE;
  if (!whole) {
    const auto changed = core::rows_changed(file_, "jobs", position_, position);
    whole = !changed || !read_changed(conn, *changed, now);
  }
  if (whole) {
    built_ = false;
    file_ = file;
    root_ = root;
    read_all(conn);
    read_at_ = now;
    counted_at_ = now;
  }
  built_ = true;
  position_ = position;
  regroup();
  return top_family_list(ranked_, limit);
}

}  // namespace tollmark::jobs
