#include "jobs/history/job_text_cache.hpp"

#include <set>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/row_changes.hpp"
#include "db/schema.hpp"
#include "jobs/history/job_list_routes.hpp"
#include "parts/job_lists.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace {

// A job whose text depends on more than the database and the settings: the time it has waited
// for the RIP, or whether its printer folder can be reached.
bool keepable(const Json& job) {
  if (!job.is_object()) return false;
  auto p = job.find("pipeline");
  if (p == job.end() || !p->is_object()) return false;
  return util::get_text(*p, "state") != "sent" && !p->contains("publish_blocked");
}

// The tables a job's text is read from.
constexpr const char* TEXT_TABLES[] = {"jobs", "job_artifacts", "hmi_prints", "job_groups", "part_groups"};

// The ids of the jobs whose texts the commits journaled between `since` and `until` changed; nullopt
// when that is every job (or cannot be told). A job row changed is that job, unless it has prints
// (its ink and name count in the artwork summaries of other jobs); an artifact record changed is
// its job's. A row no longer there cannot be told.
std::optional<std::set<std::string>> changed_jobs(core::Connection& conn, const std::string& file, uint64_t since,
                                                  uint64_t until) {
  const auto changes = core::changes_since(file, since, until);
  if (!changes || changes->others) return std::nullopt;
  for (const char* table : {"hmi_prints", "job_groups", "part_groups"})
    if (changes->of(table)) return std::nullopt;
  std::set<std::string> ids;
  const auto read = [&](const std::vector<int64_t>& rowids, const std::string& select) {
    return core::texts_of_rows(conn, rowids, select, ids);
  };
  if (const auto* rows = changes->of("jobs");
      rows && !read(*rows, "SELECT id, EXISTS (SELECT 1 FROM hmi_prints p WHERE p.job_id = jobs.id) FROM jobs WHERE rowid"))
    return std::nullopt;
  if (const auto* rows = changes->of("job_artifacts");
      rows && !read(*rows, "SELECT job_id FROM job_artifacts WHERE rowid"))
    return std::nullopt;
  return ids;
}

int64_t schema_version(core::Connection& conn) {
  const auto v = conn.scalar("PRAGMA schema_version");
  return v && v->is_number_integer() ? v->get<int64_t>() : -1;
}

}  // namespace

JobTextCache::JobTextCache(core::App& app) : app_(app) {
  for (const char* table : TEXT_TABLES) core::watch_row_changes(table);
}

JobTextCache::Stamp JobTextCache::stamp(core::Connection& conn) const {
  Stamp s;
  s.db_path = conn.path().string();
  s.file = conn.file_name();
  s.commits = core::commit_count();
  s.position = core::row_change_position();
  s.schema = schema_version(conn);
  s.settings = app_.settings.revision();
  s.at = std::chrono::steady_clock::now();
  return s;
}

bool JobTextCache::current(const Stamp& s) const {
  return stamp_ && stamp_->db_path == s.db_path && stamp_->commits == s.commits && stamp_->position == s.position &&
         stamp_->schema == s.schema && stamp_->settings == s.settings && s.at - stamp_->at <= JOB_TEXT_MAX_AGE;
}

void JobTextCache::catch_up(core::Connection& conn, const Stamp& now) {
  Stamp kept;
  {
    util::MutexLock lk(mu_);
    if (!stamp_ || texts_.empty()) return;
    kept = *stamp_;
  }
  // Texts that cannot be current for another reason are replaced by the next build.
  if (kept.db_path != now.db_path || kept.file != now.file || kept.settings != now.settings ||
      now.at - kept.at > JOB_TEXT_MAX_AGE || kept.position == now.position)
    return;
  std::optional<std::set<std::string>> changed;
  if (kept.schema == now.schema) changed = changed_jobs(conn, kept.file, kept.position, now.position);
  util::MutexLock lk(mu_);
  if (!stamp_ || stamp_->position != kept.position || stamp_->db_path != kept.db_path) return;  // moved meanwhile
  if (!changed) {
    texts_.clear();
    bytes_ = 0;
    stamp_.reset();
    return;
  }
  for (const auto& id : *changed) {
    auto it = texts_.find(id);
    if (it == texts_.end()) continue;
    bytes_ -= it->second->size();
    texts_.erase(it);
  }
  // Still counted from when the texts were built: a change by another program shows as soon.
  stamp_->commits = now.commits;
  stamp_->position = now.position;
}

JobTextCache::BuildTurn::BuildTurn(JobTextCache& cache) : cache_(cache) {
  util::MutexLock lk(cache_.mu_);
  const auto turn_free = [this]() TM_REQUIRES(cache_.mu_) { return !cache_.building_; };
  if (lk.wait_for(cache_.turn_free_, JOB_TEXT_BUILD_WAIT, turn_free)) {
    cache_.building_ = true;
    owned_ = true;
  }
}

JobTextCache::BuildTurn::~BuildTurn() {
  if (!owned_) return;
  {
    util::MutexLock lk(cache_.mu_);
    cache_.building_ = false;
  }
  cache_.turn_free_.notify_all();
}

bool JobTextCache::holds(const Stamp& now) {
  util::MutexLock lk(mu_);
  return current(now) && !texts_.empty();
}

std::optional<std::vector<JobText>> JobTextCache::find(const Stamp& now, const std::vector<std::string>& ids) {
  util::MutexLock lk(mu_);
  if (!current(now)) return std::nullopt;
  std::vector<JobText> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = texts_.find(id);
    out.push_back(it == texts_.end() ? nullptr : it->second);
  }
  return out;
}

void JobTextCache::store(const Stamp& built, const Json& jobs, const std::vector<JobText>& texts) {
  // Nothing may have changed while the texts were built.
  if (core::commit_count() != built.commits || app_.settings.revision() != built.settings) return;
  util::MutexLock lk(mu_);
  if (!current(built)) {
    // Texts of an older stamp are dropped; an older build never replaces newer texts.
    if (stamp_ && stamp_->db_path == built.db_path &&
        (stamp_->commits > built.commits || stamp_->position > built.position || stamp_->settings > built.settings ||
         stamp_->at > built.at))
      return;
    texts_.clear();
    bytes_ = 0;
    stamp_ = built;
  }
  for (size_t i = 0; i < texts.size() && i < jobs.size(); ++i) {
    if (!keepable(jobs[i])) continue;
    const std::string id = util::get_text(jobs[i], "id");
    if (id.empty() || texts_.count(id)) continue;
    if (bytes_ + texts[i]->size() > JOB_TEXT_CACHE_MAX_BYTES) {
      texts_.clear();
      bytes_ = 0;
    }
    bytes_ += texts[i]->size();
    texts_.emplace(id, texts[i]);
  }
}

namespace {

struct BuiltTexts {
  Json jobs;  // the decorated records
  std::vector<JobText> texts;
};

BuiltTexts build_texts(core::App& app, core::Connection& conn, const parts::JobListQuery& query) {
  parts::RenderedJobList list = parts::db_get_rendered_jobs(app, conn, query);
  attach_prints(app, conn, list.jobs);
  BuiltTexts out;
  out.texts.reserve(list.jobs.size());
  for (size_t i = 0; i < list.jobs.size(); ++i) {
    auto text = std::make_shared<std::string>();
    parts::append_rendered_job(*text, list, i);
    out.texts.push_back(std::move(text));
  }
  out.jobs = std::move(list.jobs);
  return out;
}

}  // namespace

std::vector<JobText> listed_job_texts(core::App& app, core::Connection& conn, const parts::JobListQuery& query) {
  auto cache = app.service<JobTextCache>();
  // Inside a transaction the connection sees its own changes, which a rollback undoes without a
  // commit: such reads neither use nor fill the cache.
  const bool use_cache = !conn.in_transaction();
  JobTextCache::Stamp before = cache->stamp(conn);
  if (use_cache) cache->catch_up(conn, before);
  // The page from kept texts; the few jobs without one are built alone (a job's text does not
  // depend on the other jobs listed).
  const auto kept = [&]() -> std::optional<std::vector<JobText>> {
    if (!cache->holds(before)) return std::nullopt;
    auto ids = parts::db_list_job_ids(app, conn, query);
    if (!ids) return std::nullopt;
    auto texts = cache->find(before, *ids);
    if (!texts) return std::nullopt;
    parts::JobListQuery missing = query;
    missing.limit = -1;
    missing.offset = 0;
    missing.after.reset();
    for (size_t i = 0; i < ids->size(); ++i)
      if (!(*texts)[i]) missing.ids.push_back((*ids)[i]);
    if (missing.ids.empty()) return texts;
    if (missing.ids.size() * 2 > ids->size()) return std::nullopt;  // mostly new: the page is built whole
    BuiltTexts built = build_texts(app, conn, missing);
    std::unordered_map<std::string, JobText> by_id;
    for (size_t i = 0; i < built.texts.size(); ++i) by_id.emplace(util::get_text(built.jobs[i], "id"), built.texts[i]);
    for (size_t i = 0; i < ids->size(); ++i) {
      if ((*texts)[i]) continue;
      auto it = by_id.find((*ids)[i]);
      if (it == by_id.end()) return std::nullopt;  // gone meanwhile
      (*texts)[i] = it->second;
    }
    cache->store(before, built.jobs, built.texts);
    return texts;
  };
  std::optional<JobTextCache::BuildTurn> turn;
  if (use_cache) {
    if (auto texts = kept()) return std::move(*texts);
    // Another request may be building these texts right now: wait for it, then look again with a
    // stamp of that moment.
    turn.emplace(*cache);
    if (turn->owned()) {
      before = cache->stamp(conn);
      cache->catch_up(conn, before);
      if (auto texts = kept()) return std::move(*texts);
    }
  }
  BuiltTexts built = build_texts(app, conn, query);
  if (use_cache) cache->store(before, built.jobs, built.texts);
  return std::move(built.texts);
}

}  // namespace tollmark::jobs
