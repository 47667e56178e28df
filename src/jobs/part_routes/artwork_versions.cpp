// GET /api/jobs/<job_id>/versions, /api/jobs/<job_id>/artwork-rips and /api/versions/top.
#include "jobs/part_routes/artwork_versions.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "core/connection.hpp"
#include "jobs/parts/pipeline_summary.hpp"
#include "db/schema.hpp"
#include "hmi/print_summaries.hpp"
#include "jobs/parts/artwork_family.hpp"
#include "isi/media_types.hpp"
#include "util/text.hpp"
#include "core/http.hpp"

namespace tollmark::jobs {

namespace {

const std::string& text_of(const Json& job, const char* key) {
  static const std::string none;
  if (!job.is_object()) return none;
  auto it = job.find(key);
  return it != job.end() && it->is_string() ? it->get_ref<const std::string&>() : none;
}

bool is_removed(const Json& job) { return !text_of(job, "removed_at").empty(); }

// Keys in first-met order with their members in input order.
template <typename Key>
struct Buckets {
  std::vector<Key> order;
  std::unordered_map<Key, std::vector<size_t>> members;
  void add(const Key& k, size_t i) {
    auto [it, fresh] = members.try_emplace(k);
    if (fresh) order.push_back(k);
    it->second.push_back(i);
  }
};

Json version_json(const ArtworkVersion& v) {
  return Json{{"index", v.index}, {"filename", v.filename}, {"first_seen", v.first_seen}};
}

const ArtworkFamily* family_of(const std::vector<ArtworkFamily>& families, const std::string& key) {
  for (const auto& f : families)
    if (f.key == key) return &f;
  return nullptr;
}

std::string family_name(const std::vector<ArtworkVersion>& versions) {
  Json list = Json::array();
  for (const auto& v : versions) list.push_back(Json{{"filename", v.filename}});
  return family_name_for_versions(list);
}

// The asked job (404 when `job_sql` finds none) and its part's jobs by `part_sql`, on one connection.
std::pair<Json, Json> job_and_part_jobs(core::App& app, const std::string& job_id, const char* job_sql,
                                        const char* part_sql) {
  db::Connection conn = db::get_db(app);
  auto row = conn.query_one(job_sql, {job_id});
  if (!row) throw web::HttpError(404, "err_job_not_found");
  Json part_jobs = Json::array();
  for (auto& r : conn.query(part_sql, {rip::value_text(util::get_or(*row, "category"))}))
    part_jobs.push_back(std::move(r));
  return {std::move(*row), std::move(part_jobs)};
}

web::Response job_versions(core::App& app, web::Request& req) {
  const std::string job_id = req.param("job_id");
  const auto [job, part_jobs] =
      job_and_part_jobs(app, job_id, "SELECT * FROM jobs WHERE id = ? AND (removed_at IS NULL OR removed_at = '')",
                        "SELECT * FROM jobs WHERE category = ? AND (removed_at IS NULL OR removed_at = '')");
  const std::string key = artwork_family_key(text_of(job, "filename"));
  const auto families = group_artwork_versions(app, part_jobs);
  const ArtworkFamily* family = family_of(families, key);
  const std::vector<ArtworkVersion> versions = family ? family->versions : std::vector<ArtworkVersion>{};

  Json ordered = Json::array();
  std::vector<std::string> ids;
  for (const auto& v : versions)
    for (size_t i : v.jobs) {
      ordered.push_back(part_jobs[i]);
      ids.push_back(text_of(part_jobs[i], "id"));
    }
  const auto artifacts = db::db_get_artifacts_for_jobs(app, ids);
  const Json prints = hmi::print_summaries(app, ordered);

  Json current = nullptr;
  Json out_versions = Json::array();
  for (const auto& v : versions) {
    Json rips = Json::array();
    for (size_t i : v.jobs) {
      const Json& j = part_jobs[i];
      const std::string id = text_of(j, "id");
      auto a = artifacts.find(id);
      const Json pipeline = db::summarize_pipeline(app, j, a != artifacts.end() ? a->second : Json::array());
      auto p = prints.find(id);
      rips.push_back(Json{{"job_id", id},
                          {"resolution", util::get_or(j, "resolution")},
                          {"preset_name", util::get_or(j, "preset_name")},
                          {"isi_count", job_isi_count(j)},
                          {"state", util::get_or(pipeline, "state")},
                          {"stalled", util::truthy(util::get_or(pipeline, "stalled"))},
                          {"prints", p != prints.end() ? *p : Json(nullptr)}});
      if (id == job_id) current = v.index;
    }
    Json entry = version_json(v);
    entry["rips"] = std::move(rips);
    out_versions.push_back(std::move(entry));
  }
  return web::Response::json(Json{{"family_key", key},
                                  {"family_name", family_name(versions)},
                                  {"category", rip::value_text(util::get_or(job, "category"))},
                                  {"current_version_index", current},
                                  {"versions", std::move(out_versions)}});
}

web::Response job_artwork_rips(core::App& app, web::Request& req) {
  const auto [job, part_jobs] = job_and_part_jobs(app, req.param("job_id"), "SELECT * FROM jobs WHERE id = ?",
                                                  "SELECT * FROM jobs WHERE category = ? ORDER BY timestamp DESC");
  const std::string key = artwork_family_key(text_of(job, "filename"));
  Json rips = Json::array();
  Json live = Json::array();
  for (const auto& j : part_jobs) {
    if (rips.size() < 100 && artwork_family_key(text_of(j, "filename")) == key) rips.push_back(j);
    if (!is_removed(j)) live.push_back(j);
  }
  const auto families = group_artwork_versions(app, live);
  const ArtworkFamily* family = family_of(families, key);
  std::map<std::string, int64_t> version_of;
  if (family)
    for (const auto& v : family->versions)
      for (size_t i : v.jobs) version_of[text_of(live[i], "id")] = v.index;

  std::vector<std::string> ids;
  for (const auto& r : rips) ids.push_back(text_of(r, "id"));
  const auto artifacts = db::db_get_artifacts_for_jobs(app, ids);
  const Json prints = hmi::print_summaries(app, rips);
  for (auto& r : rips) {
    const std::string id = text_of(r, "id");
    auto a = artifacts.find(id);
    const Json list = a != artifacts.end() ? a->second : Json::array();
    auto p = prints.find(id);
    r["prints"] = p != prints.end() ? *p : Json(nullptr);
    r["artifacts"] = list;
    r["pipeline"] = db::summarize_pipeline(app, r, list);
    r["family_key"] = key;
    auto v = version_of.find(id);
    r["version_index"] = v != version_of.end() ? Json(v->second) : Json(nullptr);
  }
  std::string name = family ? family_name(family->versions) : "";
  if (name.empty()) name = text_of(job, "filename");
  return web::Response::json(
      Json{{"rips", std::move(rips)}, {"family_name", name}, {"version_count", family ? family->versions.size() : 0}});
}

web::Response api_top_artwork_versions(core::App& app, web::Request& req) {
  const int64_t limit = std::max<int64_t>(0, req.query_int("limit", 5));
  Json jobs = Json::array();
  {
    db::Connection conn = db::get_db(app);
    for (auto& r : conn.query("SELECT id, timestamp, filename, category, source_path, original_path FROM jobs "
                              "WHERE (removed_at IS NULL OR removed_at = '') AND adopted = 0"))
      jobs.push_back(std::move(r));
  }
  return web::Response::json(Json{{"families", top_artwork_families(app, std::move(jobs), limit)}});
}

}  // namespace

std::vector<ArtworkFamily> group_artwork_versions(core::App& app, const Json& jobs) {
  std::unordered_map<std::string, std::string> key_memo;
  Buckets<std::string> by_family;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string& name = text_of(jobs[i], "filename");
    auto memo = key_memo.find(name);
    if (memo == key_memo.end()) memo = key_memo.emplace(name, artwork_family_key(name)).first;
    by_family.add(memo->second, i);
  }
  std::vector<ArtworkFamily> families;
  families.reserve(by_family.order.size());
  for (const auto& key : by_family.order) {
    Buckets<std::string> by_identity;
    for (size_t i : by_family.members[key]) by_identity.add(job_version_identity(app, jobs[i]), i);
    ArtworkFamily family{key, {}};
    for (const auto& identity : by_identity.order) {
      std::vector<std::pair<std::string, size_t>> timed;
      for (size_t i : by_identity.members[identity]) timed.emplace_back(job_timestamp_sort_key(jobs[i]), i);
      std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      ArtworkVersion v;
      v.identity = identity;
      v.first_seen = text_of(jobs[timed.front().second], "timestamp");
      v.filename = text_of(jobs[timed.front().second], "filename");
      for (auto it = timed.rbegin(); it != timed.rend(); ++it) v.jobs.push_back(it->second);
      family.versions.push_back(std::move(v));
    }
    struct SortKey {
      std::string time;
      int64_t rank;
      std::string lower;
    };
    std::vector<std::pair<SortKey, ArtworkVersion>> keyed;
    for (auto& v : family.versions)
      keyed.push_back({SortKey{job_timestamp_sort_key(Json{{"timestamp", v.first_seen}}), version_rank(v.filename),
                               rip::unicode_lower(v.filename)},
                       std::move(v)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first.time, a.first.rank, a.first.lower) < std::tie(b.first.time, b.first.rank, b.first.lower);
    });
    family.versions.clear();
    for (auto& [k, v] : keyed) {
      v.index = static_cast<int64_t>(family.versions.size()) + 1;
      family.versions.push_back(std::move(v));
    }
    families.push_back(std::move(family));
  }
  return families;
}

Json top_artwork_families(core::App& app, Json jobs, int64_t limit) {
  Buckets<std::string> by_part;
  for (size_t i = 0; i < jobs.size(); ++i) by_part.add(rip::value_text(util::get_or(jobs[i], "category")), i);
  struct Entry {
    Json json;
    size_t versions, rips;
  };
  std::vector<Entry> entries;
  for (const auto& part : by_part.order) {
    Json part_jobs = Json::array();
    for (size_t i : by_part.members[part]) part_jobs.push_back(std::move(jobs[i]));
    for (const auto& family : group_artwork_versions(app, part_jobs)) {
      if (family.versions.size() < 2) continue;
      size_t rips = 0;
      for (const auto& v : family.versions) rips += v.jobs.size();
      const auto& last = family.versions.back();
      entries.push_back({Json{{"family_name", family_name(family.versions)},
                              {"category", part},
                              {"versions", family.versions.size()},
                              {"rips", rips},
                              {"job_id", text_of(part_jobs[last.jobs.front()], "id")}},
                         family.versions.size(), rips});
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.versions != b.versions ? a.versions > b.versions : a.rips > b.rips;
  });
  Json out = Json::array();
  for (size_t i = 0; i < entries.size() && static_cast<int64_t>(i) < limit; ++i)
    out.push_back(std::move(entries[i].json));
  return out;
}

void register_artwork_version_routes(core::App& app, web::HandlerMap& handlers) {
  handlers["job_versions"] = [&app](web::Request& req) { return job_versions(app, req); };
  handlers["job_artwork_rips"] = [&app](web::Request& req) { return job_artwork_rips(app, req); };
  handlers["api_top_artwork_versions"] = [&app](web::Request& req) { return api_top_artwork_versions(app, req); };
}

}  // namespace tollmark::jobs
