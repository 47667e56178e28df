// The job history page grouped by artwork.
#include "jobs/history/job_history.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "db/perf_indexes.hpp"
#include "db/printer_names.hpp"
#include "db/row_reader.hpp"
#include "db/schema.hpp"
#include "parts/family_key_memo.hpp"
#include "parts/job_lists.hpp"

namespace tollmark::jobs {

namespace {

using GroupKey = std::pair<std::string, std::string>;  // (part, family key)

// Filled in one pass over the scanned rows. A key enters `order` at the moment its entry in `ids`
// is made, so both hold the same groups, and a position in `order` is what offset and limit count.
struct Tallies {
  Json parts = Json::object();
  Json printers = Json::object();
  int64_t removed = 0;
  int64_t rips = 0;
  std::optional<GroupKey> focus;
  std::vector<GroupKey> order;                      // groups in the order first met
  std::map<GroupKey, std::vector<std::string>> ids;  // ids per group in scan order
};

void bump(Json& counts, const std::string& key) {
  if (counts.contains(key))
    counts[key] = counts[key].get<int64_t>() + 1;
  else
    counts[key] = 1;
}

}  // namespace

// Works in two stages: a light scan reads a few columns of the whole filtered history for grouping
// and counting, then full rows are read only for the ids on the page.
Json db_job_history_page(core::App& app, const JobHistoryQuery& q) {
  db::ensure_perf_indexes(app);
  // Only fixed text joins the statement and the values are bound, so each condition must add its
  // parameters in the order of its marks. Part, printer and removal are left to the loop below,
  // since the counts need rows those filters would hide.
  std::string where = "adopted = 0";
  std::vector<core::Value> params;
  if (q.since && !q.since->empty()) {
    where += " AND timestamp >= ?";
    params.emplace_back(*q.since);
  }
  if (!q.search.empty()) {
    const std::string pattern = "%" + q.search + "%";
    where += " AND (filename LIKE ? OR preset_name LIKE ? OR category LIKE ? OR notes LIKE ?)";
    for (int i = 0; i < 4; ++i) params.emplace_back(pattern);
  }

  struct ScanRow {
    std::string id, part, filename, printer;
    bool removed;
  };
  std::vector<ScanRow> rows;
  core::Connection conn = db::get_db(app);
  {
    auto st = conn.prepare(
        "SELECT id, COALESCE(category, '') AS category, filename, COALESCE(printer, '') AS printer, "
        "(removed_at IS NOT NULL AND removed_at != '') AS removed FROM jobs WHERE " + where +
        " ORDER BY timestamp DESC");
    st.bind_all(params);
    while (st.step())
      rows.push_back({st.get_text(0), st.get_text(1), st.get_text(2), st.get_text(3), st.get_int64(4) != 0});
  }

  const std::set<std::string> own = db::own_printer_names(app);
  // Asking for any one of our own names means all of them, and jobs without a printer count as
  // ours: with own names A and B, the filter "A" keeps A, B and "".
  const bool own_filter = q.printer == "self" || own.count(q.printer) > 0;
  auto printer_ok = [&](const std::string& name) {
    if (q.printer.empty()) return true;
    if (own_filter) return name.empty() || own.count(name) > 0;
    return name == q.printer;
  };

  auto memo = app.service<parts::FamilyKeyMemo>();
  memo->trim_if_full();

  Tallies t;
  for (const auto& r : rows) {
    const bool part_ok = q.part.empty() || q.part == r.part;
    const bool name_ok = printer_ok(r.printer);
    // Counted before removed rows are skipped, so the summary can tell how many there are even
    // while they are hidden.
    if (r.removed && part_ok && name_ok) ++t.removed;
    if (r.removed && !q.include_removed) continue;
    // Each count leaves out its own filter, so the other choices stay visible. With part X chosen,
    // a job of part Y on a matching printer adds to parts[Y] but not to the printers or the rips.
    if (name_ok && !r.part.empty()) bump(t.parts, r.part);
    if (part_ok) bump(t.printers, r.printer);
    if (!part_ok || !name_ok) continue;
    ++t.rips;
    GroupKey key{r.part, memo->key_of(r.filename)};
    auto [it, fresh] = t.ids.try_emplace(key);
    if (fresh) t.order.push_back(key);
    it->second.push_back(r.id);
    if (!q.focus.empty() && r.id == q.focus) t.focus = key;
  }

  const int64_t groups = static_cast<int64_t>(t.order.size());
  const int64_t offset = std::max<int64_t>(0, q.offset);
  const int64_t limit = std::max<int64_t>(0, q.limit);
  // Both come from the query string: the end saturates instead of overflowing.
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  // Comparing with most - limit avoids adding first: with limit 50 and an offset of most - 10, the
  // end becomes `most`.
  int64_t end = offset > most - limit ? most : offset + limit;
  if (q.max_rips != 0) {
    int64_t n = 0;
    for (int64_t i = offset; i < std::min(end, groups); ++i) {
      // The cap is tested before a group is added, so groups stay whole and a positive cap lets at
      // least one through. For groups of 4, 5 and 3 rips and a cap of 6, the page takes the first
      // two, 9 rips. A negative cap gives an empty slice.
      if (n >= q.max_rips) {
        end = i;
        break;
      }
      n += static_cast<int64_t>(t.ids[t.order[static_cast<size_t>(i)]].size());
    }
  }
  std::vector<GroupKey> page;
  for (int64_t i = offset; i < std::min(end, groups); ++i) page.push_back(t.order[static_cast<size_t>(i)]);
  // Taken before the focus group joins, so offset + shown is where the next slice begins.
  const int64_t shown = static_cast<int64_t>(page.size());
  if (t.focus && std::find(page.begin(), page.end(), *t.focus) == page.end()) page.push_back(*t.focus);

  std::vector<std::string> ids;
  for (const auto& key : page)
    for (const auto& id : t.ids[key]) ids.push_back(id);

  std::vector<Json> rows_read;
  for (const auto& chunk : core::chunked(ids)) {
    auto st = conn.prepare("SELECT * FROM jobs WHERE id IN (" + core::placeholders(chunk.size()) + ")");
    st.bind_all(std::vector<core::Value>(chunk.begin(), chunk.end()));
    db::RowReader reader(st);
    while (st.step()) rows_read.push_back(reader.row(st));
  }
  // IN returns rows in no promised order and the ids were read in chunks, so the newest-first
  // order is made again over all of them.
  std::stable_sort(rows_read.begin(), rows_read.end(), [](const Json& a, const Json& b) {
    return util::get_text(a, "timestamp") > util::get_text(b, "timestamp");
  });
  Json jobs(std::move(rows_read));
  parts::decorate_jobs(app, conn, jobs);

  Json summary{{"rips", t.rips},   {"artworks", groups},         {"shown", shown},
               {"parts", t.parts}, {"printers", t.printers}, {"removed", t.removed}};
  // Read before `jobs` is moved into the reply, after which its size would mean nothing.
  const auto count = static_cast<int64_t>(jobs.size());
  return Json{{"jobs", std::move(jobs)}, {"count", count}, {"summary", std::move(summary)}};
}

}  // namespace tollmark::jobs
