// Group counts of one part.
#include "parts/part_groups.hpp"

#include <optional>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "parts/part_group_membership.hpp"

namespace tollmark::parts {

std::vector<PartGroup> db_part_groups(core::App& app, const std::string& category) {
  std::vector<PartGroup> groups;
  if (category.empty()) return groups;
  core::Connection conn = db::get_db(app);
  auto st = conn.prepare("SELECT id, name, seq FROM part_groups WHERE part = ? ORDER BY seq");
  st.bind(1, category);
  while (st.step()) groups.push_back({st.get_text(0), st.get_text(1), st.get_int64(2)});
  return groups;
}

std::vector<PartJob> part_jobs(core::App& app, const std::string& category, const parts::JobListQuery& filters) {
  std::vector<PartJob> listed;
  if (category.empty()) return listed;
  // The filter's text is appended after AND, so it must be a complete condition even when no
  // filter is set.
  parts::JobFilterSql filter = parts::job_list_filter(app, filters);
  const std::string sql = "SELECT id, timestamp, category FROM jobs WHERE category = ? AND " + filter.sql;
  // Values bind by position: the category's placeholder comes first in the SQL, so it must lead
  // the list, with the filter's values after it in their own order.
  std::vector<core::Value> params{category};
  for (auto& p : filter.params) params.push_back(std::move(p));

  core::Connection conn = db::get_db(app);
  auto st = conn.prepare(sql);
  st.bind_all(params);
  while (st.step()) listed.push_back({st.get_text(0), st.get_text(1), st.get_text(2)});
  return listed;
}

Json summarize_groups(core::App& app, const std::string& category, const std::vector<PartJob>& listed) {
  Json summary = Json::object();
  // Each group starts with a zero entry, so a group with no listed jobs still appears in the
  // summary.
  for (const auto& g : db_part_groups(app, category))
    summary[g.id] = Json{{"name", g.name}, {"count", 0}, {"newest", ""}, {"order", g.order}};
  if (summary.empty()) return summary;

  std::vector<std::string> ids;
  ids.reserve(listed.size());
  for (const auto& j : listed) ids.push_back(j.id);
  auto memberships = db_get_job_groups(app, ids);
  for (const auto& j : listed) {
    auto m = memberships.find(j.id);
    if (m == memberships.end()) continue;
    const std::string group = effective_group(Json{{"category", j.category}}, m->second);
    auto entry = summary.find(group);
    // Skips a job whose part differs from its group's, and also a membership in a group created
    // after the groups were read, since the two reads use separate connections.
    if (group.empty() || entry == summary.end()) continue;
    (*entry)["count"] = (*entry)["count"].get<int64_t>() + 1;
    // Compares as text, so it finds the newest only while timestamps sort as text in time order. A
    // job without a timestamp has "" and never replaces anything.
    if (j.timestamp > (*entry)["newest"].get<std::string>()) (*entry)["newest"] = j.timestamp;
  }
  return summary;
}

Json db_part_group_summary(core::App& app, const std::string& category, const parts::JobListQuery& filters) {
  return summarize_groups(app, category, part_jobs(app, category, filters));
}

PartSummaries db_part_summaries(core::App& app, const std::string& category, const parts::JobListQuery& filters) {
  // The jobs are read once and used for both the group counts and the total, so the two describe
  // the same list.
  const auto listed = part_jobs(app, category, filters);
  PartSummaries out;
  out.groups = summarize_groups(app, category, listed);
  out.total = static_cast<int64_t>(listed.size());
  int64_t grouped = 0;
  for (const auto& entry : out.groups) grouped += entry["count"].get<int64_t>();
  // A job counts in at most one group, so the difference is the jobs in none: 10 listed with
  // groups of 4 and 3 leave 3.
  out.loose_total = out.total - grouped;
  return out;
}

}  // namespace tollmark::parts
