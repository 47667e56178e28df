#pragma once
// Which operator group each job belongs to. A job's membership counts only while the group's part
// equals the job's own part (a job whose part changed after grouping shows no group).
// Safe from any thread; each read opens and closes its own connection.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
class Connection;
}

namespace tollmark::parts {

struct GroupMembership {
  std::string group_id;
  std::string part;
};

// Job id -> (group id, group's part) for the given jobs that are in a group, read 500 ids per
// statement. An empty list answers an empty map without opening the database. Throws core::DbError.
std::map<std::string, GroupMembership> db_get_job_groups(core::App& app, const std::vector<std::string>& job_ids);
// The same on the caller's connection.
std::map<std::string, GroupMembership> db_get_job_groups(core::Connection& conn, const std::vector<std::string>& job_ids);

// The group id when the membership's part equals the job's category (null counting as ""), else "".
std::string effective_group(const Json& job, const std::optional<GroupMembership>& membership);

}  // namespace tollmark::parts
