// Reading the group memberships of many jobs at once.
#include "parts/part_group_membership.hpp"

#include "core/app.hpp"
#include "db/schema.hpp"

namespace tollmark::parts {

std::map<std::string, GroupMembership> db_get_job_groups(core::App& app, const std::vector<std::string>& job_ids) {
  if (job_ids.empty()) return {};
  core::Connection conn = db::get_db(app);
  return db_get_job_groups(conn, job_ids);
}

std::map<std::string, GroupMembership> db_get_job_groups(core::Connection& conn, const std::vector<std::string>& job_ids) {
  std::map<std::string, GroupMembership> out;
  // The IN list is sized to the chunk, so each chunk prepares its own statement: at 500 ids each,
  // 1200 ids take three, the last with 200 placeholders.
  for (const auto& chunk : core::chunked(job_ids)) {
    // The inner join drops a membership whose group row does not exist, and ids in no group get no
    // entry in the map.
    auto st = conn.prepare(
        "SELECT jg.job_id, pg.id, pg.part FROM job_groups jg JOIN part_groups pg ON pg.id = jg.group_id "
        "WHERE jg.job_id IN (" + core::placeholders(chunk.size()) + ")");
    int i = 1;
    for (const auto& id : chunk) st.bind(i++, id);
    while (st.step()) out[st.get_text(0)] = GroupMembership{st.get_text(1), st.get_text(2)};
  }
  return out;
}

std::string effective_group(const Json& job, const std::optional<GroupMembership>& membership) {
  if (!membership) return "";
  std::string category = util::get_text(job, "category");
  // A membership in a group of part "A" gives "" once the job's category is "B"; the stored row
  // itself is left alone.
  return membership->part == category ? membership->group_id : "";
}

}  // namespace tollmark::parts
