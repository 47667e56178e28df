#pragma once
// The operator groups of one part: the part's groups in display order, the part's jobs under the
// job-list filters, and how many of those jobs each group holds (with its newest one).
// Safe from any thread; each read opens and closes its own connection. Throws core::DbError.
#include <cstdint>
#include <string>
#include <vector>

#include "parts/job_lists.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::parts {

struct PartGroup {
  std::string id;
  std::string name;
  int64_t order = 0;  // the group's seq
};

// One listed job of a part: only what the group counts need.
struct PartJob {
  std::string id;
  std::string timestamp;  // "" for NULL
  std::string category;
};

// The part's groups by ascending seq; an empty part gives none without opening the database.
std::vector<PartGroup> db_part_groups(core::App& app, const std::string& category);

// The part's jobs under the removed, adopted, since and printer filters of `filters` (its search
// text and paging play no part), in no particular order. An empty part lists nothing.
std::vector<PartJob> part_jobs(core::App& app, const std::string& category, const parts::JobListQuery& filters);

// Group id -> {name, count, newest, order} for every group of the part, in seq order, counting the
// listed jobs whose effective group it is. A part without groups gives {} without reading
// memberships.
Json summarize_groups(core::App& app, const std::string& category, const std::vector<PartJob>& listed);

Json db_part_group_summary(core::App& app, const std::string& category, const parts::JobListQuery& filters);

struct PartSummaries {
  Json groups = Json::object();
  int64_t total = 0;        // listed jobs
  int64_t loose_total = 0;  // listed jobs in none of the part's groups
};
PartSummaries db_part_summaries(core::App& app, const std::string& category, const parts::JobListQuery& filters);

}  // namespace tollmark::parts
