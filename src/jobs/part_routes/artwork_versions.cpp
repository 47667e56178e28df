// GET /api/jobs/<job_id>/versions, /api/jobs/<job_id>/artwork-rips and /api/versions/top.
#include "jobs/part_routes/artwork_versions.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "core/connection.hpp"
#include "parts/pipeline_summary.hpp"
#include "db/file_library.hpp"
#include "db/kept_reply.hpp"
#include "db/schema.hpp"
#include "hmi/print_summaries.hpp"
#include "parts/artwork_family.hpp"
#include "parts/family_key_memo.hpp"
#include "jobs/part_routes/top_families_view.hpp"
#include "isi/media_types.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "core/http.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

std::vector<ArtworkFamily> group_versioned_jobs(core::App& app, const std::vector<const VersionedJob*>& jobs);

namespace {

// Returns a reference into `job`, or to the static empty string when the member is missing or not
// text. It is valid only while the row lives and that member is unchanged.
const std::string& text_of(const Json& job, const char* key) {
  static const std::string none;
  if (!job.is_object()) return none;
  auto it = job.find(key);
  return it != job.end() && it->is_string() ? it->get_ref<const std::string&>() : none;
}

// Null, missing and empty removed_at all count as live, which matches the removed_at condition in
// the job_versions queries.
bool is_removed(const Json& job) { return !text_of(job, "removed_at").empty(); }

VersionedJob versioned_job(const fs::path& library_root, const Json& job) {
  VersionedJob v{text_of(job, "id"), text_of(job, "timestamp"), text_of(job, "filename"),
                 isi::value_text(util::get_or(job, "category")), ""};
  // Filled in after the other fields because it reads v.filename.
  v.identity = parts::version_identity(library_root, text_of(job, "source_path"), text_of(job, "original_path"), v.filename);
  return v;
}

// Keys in first-met order with their members in input order.
template <typename Key>
struct Buckets {
  std::vector<Key> keys;                    // first-met order
  std::vector<std::vector<size_t>> members;  // members[b]: the items of keys[b]
  // The bucket of `k`, made when new. A few keys are searched in turn; past that, through an index.
  size_t bucket(const Key& k) {
    // An empty index means the keys are still few enough to compare one by one; the index is not
    // built until a new key arrives with 16 already present.
    if (index.empty()) {
      for (size_t b = 0; b < keys.size(); ++b)
        if (keys[b] == k) return b;
      // When the 17th key comes, the first 16 are indexed here and the new one is added below. A
      // known key has already returned from the loop, so it does not trigger the build.
      if (keys.size() >= LINEAR_KEYS)
        for (size_t b = 0; b < keys.size(); ++b) index.emplace(keys[b], b);
    } else if (auto it = index.find(k); it != index.end()) {
      return it->second;
    }
    keys.push_back(k);
    members.emplace_back();
    // Once in use, the index must receive every new key. A key missing from it would get a second
    // bucket the next time it was met.
    if (!index.empty()) index.emplace(k, keys.size() - 1);
    return keys.size() - 1;
  }
  void add(const Key& k, size_t i) { members[bucket(k)].push_back(i); }

 private:
  static constexpr size_t LINEAR_KEYS = 16;
  std::unordered_map<Key, size_t> index;
};

Json version_json(const ArtworkVersion& v) {
  return Json{{"index", v.index}, {"filename", v.filename}, {"first_seen", v.first_seen}};
}

// The pointer leads into `families`, so that vector must outlive it and stay unchanged. Null means
// that no job in the grouped list has this family key.
const ArtworkFamily* family_of(const std::vector<ArtworkFamily>& families, const std::string& key) {
  for (const auto& f : families)
    if (f.key == key) return &f;
  return nullptr;
}

// Passes on the file names alone, in version order, so the name does not depend on how many rips a
// version has.
std::string family_name(const std::vector<ArtworkVersion>& versions) {
  Json list = Json::array();
  for (const auto& v : versions) list.push_back(Json{{"filename", v.filename}});
  return parts::family_name_for_versions(list);
}

// The asked job (404 when `job_sql` finds none) and its part's jobs by `part_sql`, on one connection.
std::pair<Json, Json> job_and_part_jobs(core::App& app, const std::string& job_id, const char* job_sql,
                                        const char* part_sql) {
  core::Connection conn = db::get_db(app);
  auto row = conn.query_one(job_sql, {job_id});
  if (!row) throw core::HttpError(404, "err_job_not_found");
  Json part_jobs = Json::array();
  // In SQL, `category = ?` does not match a NULL category, so a job without a category is missing
  // from its own part list. The callers therefore have to cope with no family being found.
  for (auto& r : conn.query(part_sql, {isi::value_text(util::get_or(*row, "category"))}))
    part_jobs.push_back(std::move(r));
  return {std::move(*row), std::move(part_jobs)};
}

// Lists the versions of the asked job's artwork with the rips of each. Removed jobs are left out
// by both queries, so asking for a removed job gives 404.
core::Response job_versions(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const auto [job, part_jobs] =
      job_and_part_jobs(app, job_id, "SELECT * FROM jobs WHERE id = ? AND (removed_at IS NULL OR removed_at = '')",
                        "SELECT * FROM jobs WHERE category = ? AND (removed_at IS NULL OR removed_at = '')");
  const std::string key = parts::artwork_family_key(text_of(job, "filename"));
  // Groups every live job of the part and then picks one family by key. The grouping takes its
  // keys from FamilyKeyMemo, so the look-up relies on the memo giving the same key for a name as
  // artwork_family_key.
  const auto families = group_artwork_versions(app, part_jobs);
  const ArtworkFamily* family = family_of(families, key);
  const std::vector<ArtworkVersion> versions = family ? family->versions : std::vector<ArtworkVersion>{};

  // Flattens the versions into one list first, so that artifacts and print summaries are fetched
  // once for the whole family and not once per rip. The numbers in v.jobs are positions in
  // part_jobs.
  Json ordered = Json::array();
  std::vector<std::string> ids;
  for (const auto& v : versions)
    for (size_t i : v.jobs) {
      ordered.push_back(part_jobs[i]);
      ids.push_back(text_of(part_jobs[i], "id"));
    }
  const auto artifacts = db::db_get_artifacts_for_jobs(app, ids);
  const Json prints = hmi::print_summaries(app, ordered);

  // Stays null when the asked job is in none of the versions, for example when its family was not
  // found.
  Json current = nullptr;
  Json out_versions = Json::array();
  for (const auto& v : versions) {
    Json rips = Json::array();
    for (size_t i : v.jobs) {
      const Json& j = part_jobs[i];
      const std::string id = text_of(j, "id");
      auto a = artifacts.find(id);
      // A job without artifacts is summarized with an empty array, so it still appears with a
      // pipeline state.
      const Json pipeline = parts::summarize_pipeline(app, j, a != artifacts.end() ? a->second : Json::array());
      auto p = prints.find(id);
      rips.push_back(Json{{"job_id", id},
                          {"resolution", util::get_or(j, "resolution")},
                          {"preset_name", util::get_or(j, "preset_name")},
                          {"isi_count", parts::job_isi_count(j)},
                          {"state", util::get_or(pipeline, "state")},
                          {"stalled", util::truthy(util::get_or(pipeline, "stalled"))},
                          {"prints", p != prints.end() ? *p : Json(nullptr)}});
      if (id == job_id) current = v.index;
    }
    Json entry = version_json(v);
    entry["rips"] = std::move(rips);
    out_versions.push_back(std::move(entry));
  }
  return core::Response::json(Json{{"family_key", key},
                                  {"family_name", family_name(versions)},
                                  {"category", isi::value_text(util::get_or(job, "category"))},
                                  {"current_version_index", current},
                                  {"versions", std::move(out_versions)}});
}

// Lists the rips of the asked job's artwork, newest first. Unlike job_versions it also accepts and
// lists removed jobs, since neither query filters on removed_at.
core::Response job_artwork_rips(core::App& app, core::Request& req) {
  const auto [job, part_jobs] = job_and_part_jobs(app, req.param("job_id"), "SELECT * FROM jobs WHERE id = ?",
                                                  "SELECT * FROM jobs WHERE category = ? ORDER BY timestamp DESC");
  const std::string key = parts::artwork_family_key(text_of(job, "filename"));
  Json rips = Json::array();
  Json live = Json::array();
  for (const auto& j : part_jobs) {
    // The limit of 100 applies to the rips listed, not to `live`. Versions are numbered over all
    // live jobs of the part, so an old version that falls outside the list still counts and the
    // numbers do not shift.
    if (rips.size() < 100 && parts::artwork_family_key(text_of(j, "filename")) == key) rips.push_back(j);
    if (!is_removed(j)) live.push_back(j);
  }
  const auto families = group_artwork_versions(app, live);
  const ArtworkFamily* family = family_of(families, key);
  // Keyed by job id because `rips` and `live` are different selections, so a position in one means
  // nothing in the other.
  std::map<std::string, int64_t> version_of;
  if (family)
    for (const auto& v : family->versions)
      for (size_t i : v.jobs) version_of[text_of(live[i], "id")] = v.index;

  std::vector<std::string> ids;
  for (const auto& r : rips) ids.push_back(text_of(r, "id"));
  const auto artifacts = db::db_get_artifacts_for_jobs(app, ids);
  const Json prints = hmi::print_summaries(app, rips);
  // Adds to the job's full database row in place, so the reply carries its columns together with
  // the members set here.
  for (auto& r : rips) {
    const std::string id = text_of(r, "id");
    auto a = artifacts.find(id);
    const Json list = a != artifacts.end() ? a->second : Json::array();
    auto p = prints.find(id);
    r["prints"] = p != prints.end() ? *p : Json(nullptr);
    r["artifacts"] = list;
    r["pipeline"] = parts::summarize_pipeline(app, r, list);
    r["family_key"] = key;
    auto v = version_of.find(id);
    // A removed rip was not part of the grouping and gets null here.
    r["version_index"] = v != version_of.end() ? Json(v->second) : Json(nullptr);
  }
  // There is no family when all its jobs have been removed; the asked job's file name then stands
  // in, and the version count is 0.
  std::string name = family ? family_name(family->versions) : "";
  if (name.empty()) name = text_of(job, "filename");
  return core::Response::json(
      Json{{"rips", std::move(rips)}, {"family_name", name}, {"version_count", family ? family->versions.size() : 0}});
}

// The top families' reply, kept between requests (keyed by its limit).
class TopFamiliesReply : public db::KeptReply {
  using KeptReply::KeptReply;
};

core::Response api_top_artwork_versions(core::App& app, core::Request& req) {
  // A negative limit becomes 0, which gives an empty list.
  const int64_t limit = std::max<int64_t>(0, req.query_int("limit", 5));
  auto kept = app.service<TopFamiliesReply>();
  const auto now = db::KeptReply::stamp(app);
  // The limit is part of the key because replies of different lengths must not be mixed up. The
  // reading below captures it by value, as it may run after this function has returned.
  const std::string key = std::to_string(limit);
  // Read on a connection of its own: a reading behind the callers outlives the request.
  return core::Response::text(kept->get(now, key,
                                        [&app, limit] {
                                          core::Connection conn = db::get_db(app);
                                          return util::py_dumps(
                                              Json{{"families", app.service<TopFamiliesView>()->top(conn, limit)}});
                                        }),
                              "application/json");
}

}  // namespace

// Groups in two steps, first by family key and then by version identity within the family.
// Families keep the order in which they were first met, and versions are ordered by when they were
// first seen. The positions in each version's `jobs` refer to the list passed in, so the caller
// must read them against that same list.
std::vector<ArtworkFamily> group_versioned_jobs(core::App& app, const std::vector<const VersionedJob*>& jobs) {
  auto memo = app.service<parts::FamilyKeyMemo>();
  Buckets<std::string> by_family;
  // Each file name's bucket, so that a name met again costs one look-up.
  std::unordered_map<std::string_view, size_t> bucket_of_name;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // The map's keys are views of the jobs' file names, so the jobs must stay in place during the
    // grouping. The 0 is a placeholder that the next line replaces for a new name.
    auto [it, fresh] = bucket_of_name.try_emplace(jobs[i]->filename, 0);
    if (fresh) it->second = by_family.bucket(memo->key_of(jobs[i]->filename));
    // Goes straight to the bucket by number, since add() would need the family key again.
    by_family.members[it->second].push_back(i);
  }
  std::vector<ArtworkFamily> families;
  families.reserve(by_family.keys.size());
  for (size_t f = 0; f < by_family.keys.size(); ++f) {
    const std::string& key = by_family.keys[f];
    // One file may be ripped many times; jobs with equal identity become rips of one version, even
    // when their file names differ.
    Buckets<std::string_view> by_identity;
    for (size_t i : by_family.members[f]) by_identity.add(jobs[i]->identity, i);
    ArtworkFamily family{key, {}};
    // Each version with its sort key; the rank and the lower-cased name are only worked out for
    // versions first seen in the same second.
    struct Keyed {
      std::string time;
      // Mutable so that the comparator, which sees const elements, can store the result. It moves
      // along with its element during the sort, so it is worked out at most once per version.
      mutable std::optional<std::pair<int64_t, std::string>> tie;
      ArtworkVersion version;
      const std::pair<int64_t, std::string>& tie_key() const {
        if (!tie) tie.emplace(parts::version_rank(version.filename), util::unicode_lower(version.filename));
        return *tie;
      }
    };
    std::vector<Keyed> keyed;
    keyed.reserve(by_identity.keys.size());
    for (size_t v_at = 0; v_at < by_identity.keys.size(); ++v_at) {
      const std::string_view identity = by_identity.keys[v_at];
      std::vector<std::pair<std::string, size_t>> timed;
      for (size_t i : by_identity.members[v_at]) timed.emplace_back(parts::timestamp_sort_key(jobs[i]->timestamp), i);
      // Oldest first. For jobs 0, 1 and 2 at 10:00, 12:00 and 11:00 the order becomes 0, 2, 1: job
      // 0 gives the version its file name and first_seen, and the reversed copy below gives `jobs`
      // as 1, 2, 0, newest first.
      std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      ArtworkVersion v;
      v.identity = std::string(identity);
      v.first_seen = jobs[timed.front().second]->timestamp;
      v.filename = jobs[timed.front().second]->filename;
      for (auto it = timed.rbegin(); it != timed.rend(); ++it) v.jobs.push_back(it->second);
      // Takes only the time text out of the first entry, whose job number has already been used
      // above.
      std::string time = std::move(timed.front().first);
      keyed.push_back({std::move(time), std::nullopt, std::move(v)});
    }
    if (keyed.size() > 1)
      std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Two versions first seen at the same time are ordered by rank and then by lower-cased
        // name, so with ranks 2 and 3 the one with rank 2 comes first whatever the input order
        // was.
        if (a.time != b.time) return a.time < b.time;
        return a.tie_key() < b.tie_key();
      });
    for (auto& k : keyed) {
      // Numbers start at 1: the first version is added while the list is empty and gets 0 + 1. The
      // sort must be finished by now, because the index is simply the position in it.
      k.version.index = static_cast<int64_t>(family.versions.size()) + 1;
      family.versions.push_back(std::move(k.version));
    }
    families.push_back(std::move(family));
  }
  return families;
}

// Rows are built in the order of `jobs`, so positions in the result can be used directly on that
// JSON array.
std::vector<ArtworkFamily> group_artwork_versions(core::App& app, const Json& jobs) {
  const fs::path root = db::library_root(app);
  std::vector<VersionedJob> rows;
  rows.reserve(jobs.size());
  for (const auto& j : jobs) rows.push_back(versioned_job(root, j));
  // Pointers are taken only after `rows` is complete; growing the vector later could move its
  // elements and leave them dangling.
  std::vector<const VersionedJob*> refs;
  refs.reserve(rows.size());
  for (const auto& r : rows) refs.push_back(&r);
  return group_versioned_jobs(app, refs);
}

// Expects the jobs of a single part, since the category of the first job is given to every entry.
// An empty list is fine: it yields no families, so the first job is not touched.
std::vector<TopFamilyEntry> part_top_entries(core::App& app, const std::vector<const VersionedJob*>& part_jobs) {
  std::vector<TopFamilyEntry> entries;
  for (auto& family : group_versioned_jobs(app, part_jobs)) {
    // A family with a single version has no revisions to rank and is left out, however many rips
    // it has.
    if (family.versions.size() < 2) continue;
    size_t rips = 0;
    for (const auto& v : family.versions) rips += v.jobs.size();
    // Picks the newest rip of the latest version. This need not be the family's newest rip, as an
    // earlier version may have been ripped again since.
    std::string job_id = part_jobs[family.versions.back().jobs.front()]->id;
    // The rip count and job id are worked out beforehand because the versions are moved away here.
    entries.push_back({std::move(family.versions), part_jobs.front()->category, std::move(job_id), rips, std::nullopt});
  }
  return entries;
}

// Ranks by number of versions and then by rips: 4 versions with 4 rips come before 3 versions with
// 10 rips. Full ties keep their input order. Sorting pointers leaves the entries themselves where
// they are.
Json top_family_list(std::vector<const TopFamilyEntry*> entries, int64_t limit) {
  std::stable_sort(entries.begin(), entries.end(), [](const TopFamilyEntry* a, const TopFamilyEntry* b) {
    return a->versions.size() != b->versions.size() ? a->versions.size() > b->versions.size() : a->rips > b->rips;
  });
  // Names are worked out for the families listed only.
  Json out = Json::array();
  for (size_t i = 0; i < entries.size() && static_cast<int64_t>(i) < limit; ++i) {
    // The name is stored in the entry itself, so a later list made from the same entries does not
    // work it out again.
    if (!entries[i]->name) entries[i]->name = family_name(entries[i]->versions);
    out.push_back(Json{{"family_name", *entries[i]->name},
                       {"category", entries[i]->part},
                       {"versions", entries[i]->versions.size()},
                       {"rips", entries[i]->rips},
                       {"job_id", entries[i]->job_id}});
  }
  return out;
}

// Groups by part before looking for families, so equal artwork names in two parts remain two
// families.
Json top_artwork_families(core::App& app, const std::vector<VersionedJob>& jobs, int64_t limit) {
  Buckets<std::string_view> by_part;
  for (size_t i = 0; i < jobs.size(); ++i) by_part.add(jobs[i].category, i);
  std::vector<TopFamilyEntry> entries;
  for (size_t p = 0; p < by_part.keys.size(); ++p) {
    std::vector<const VersionedJob*> part_jobs;
    for (size_t i : by_part.members[p]) part_jobs.push_back(&jobs[i]);
    for (auto& e : part_top_entries(app, part_jobs)) entries.push_back(std::move(e));
  }
  // Taken after the last entry is added, since growth of `entries` would invalidate the pointers.
  // They are used up before this function returns.
  std::vector<const TopFamilyEntry*> refs;
  refs.reserve(entries.size());
  for (const auto& e : entries) refs.push_back(&e);
  return top_family_list(std::move(refs), limit);
}

// Turns JSON rows into VersionedJob values and passes them to the overload above. No row is
// filtered here, so removed jobs count unless the caller has left them out.
Json top_artwork_families(core::App& app, Json jobs, int64_t limit) {
  const fs::path root = db::library_root(app);
  std::vector<VersionedJob> rows;
  rows.reserve(jobs.size());
  for (const auto& j : jobs) rows.push_back(versioned_job(root, j));
  return top_artwork_families(app, rows, limit);
}

// The names must match those in the route table. Each handler keeps a reference to `app`, which
// therefore has to outlive the table.
void register_artwork_version_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["job_versions"] = [&app](core::Request& req) { return job_versions(app, req); };
  handlers["job_artwork_rips"] = [&app](core::Request& req) { return job_artwork_rips(app, req); };
  handlers["api_top_artwork_versions"] = [&app](core::Request& req) { return api_top_artwork_versions(app, req); };
}

}  // namespace tollmark::jobs
