#pragma once
// Artwork versions of jobs: the jobs of one part grouped into families (by family key) and
// versions (by version identity), the families that went through the most versions, and the three
// read-only routes that serve them. Families are always formed within one part.
// Pure grouping functions are safe from any thread; handlers run on request threads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

struct ArtworkVersion {
  std::string identity;
  std::string first_seen;    // timestamp text of its oldest job ("" for null)
  std::string filename;      // filename of its oldest job
  std::vector<size_t> jobs;  // indexes into the grouped list, newest first
  int64_t index = 0;         // position in the family, from 1
};

struct ArtworkFamily {
  std::string key;
  std::vector<ArtworkVersion> versions;  // oldest first
};

// One job as the grouping reads it: its texts ("" where missing or not text; the part as its text)
// and its version identity (job_version_identity).
struct VersionedJob {
  std::string id, timestamp, filename, category, identity;
  bool operator==(const VersionedJob&) const = default;
};

// The families of `jobs` (a JSON array of job records) in the order their first job is met, each
// with its versions in version order (first seen, then rank, then lower-cased name).
std::vector<ArtworkFamily> group_artwork_versions(core::App& app, const Json& jobs);

// The families with two or more versions over all parts, most versions first, then most rips;
// at most `limit` (0 or less: none). Entries {family_name, category, versions, rips, job_id}.
Json top_artwork_families(core::App& app, Json jobs, int64_t limit = 5);
Json top_artwork_families(core::App& app, const std::vector<VersionedJob>& jobs, int64_t limit = 5);

// A family of one part with two or more versions, as the top list ranks it.
struct TopFamilyEntry {
  std::vector<ArtworkVersion> versions;
  std::string part;
  std::string job_id;  // the newest job of its last version
  size_t rips = 0;
  // The family's display name, worked out the first time the entry is listed (the versions of a
  // big family are many, and an entry kept between requests keeps its name).
  mutable std::optional<std::string> name;
};
// The entries of one part's jobs (all of that part or all of one of its families; none empty), in
// the order their families are first met.
std::vector<TopFamilyEntry> part_top_entries(core::App& app, const std::vector<const VersionedJob*>& part_jobs);
// The top list of entries given part by part: most versions first, then most rips, ties in the
// order given; at most `limit`.
Json top_family_list(std::vector<const TopFamilyEntry*> entries, int64_t limit);

void register_artwork_version_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
