#include "jobs/history/job_text_cache.hpp"

#include <iterator>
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

// What the commits journaled between two positions changed in the rows a job's text is read from.
struct Changes {
  std::set<std::string> jobs;                            // the jobs the changed rows belong to now
  std::vector<std::pair<int64_t, std::string>> job_rows;  // each changed job row: its rowid and job
  std::vector<int64_t> artifact_rows;                    // the changed rowids of job_artifacts
};

// What the commits journaled between `since` and `until` changed; nullopt when the texts of every
// job may have changed (or it cannot be told). A job row changed is that job, unless it has prints
// (its ink and name count in the artwork summaries of other jobs) or is no longer there (it may
// have had some); an artifact record changed is the job's it belongs to now, if still there (the
// job whose kept text read it is the cache's to add).
std::optional<Changes> changes_between(core::Connection& conn, const std::string& file, uint64_t since, uint64_t until) {
  const auto changes = core::changes_since(file, since, until);
  if (!changes || changes->others) return std::nullopt;
  for (const char* table : {"hmi_prints", "job_groups", "part_groups"})
    if (changes->of(table)) return std::nullopt;
  Changes out;
  if (const auto* rows = changes->of("jobs")) {
    for (const auto& chunk : core::chunked(*rows)) {
      auto st = conn.prepare(
          "SELECT rowid, id, EXISTS (SELECT 1 FROM hmi_prints p WHERE p.job_id = jobs.id) FROM jobs WHERE rowid IN (" +
          core::placeholders(chunk.size()) + ")");
      st.bind_all(std::vector<core::Value>(chunk.begin(), chunk.end()));
      size_t found = 0;
      while (st.step()) {
        ++found;
        if (st.column_type(1) != core::ColumnType::Text || st.get_int64(2) != 0) return std::nullopt;
        out.job_rows.emplace_back(st.get_int64(0), std::string(st.get_bytes(1)));
        out.jobs.insert(out.job_rows.back().second);
      }
      if (found != chunk.size()) return std::nullopt;
    }
  }
  if (const auto* rows = changes->of("job_artifacts")) {
    out.artifact_rows = *rows;
    for (const auto& chunk : core::chunked(*rows)) {
      auto st = conn.prepare("SELECT job_id FROM job_artifacts WHERE rowid IN (" + core::placeholders(chunk.size()) + ")");
      st.bind_all(std::vector<core::Value>(chunk.begin(), chunk.end()));
      while (st.step()) {
        if (st.column_type(0) != core::ColumnType::Text) return std::nullopt;
        out.jobs.emplace(st.get_bytes(0));
      }
    }
  }
  return out;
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

void JobTextCache::clear() {
  texts_.clear();
  job_owners_.clear();
  artifact_owners_.clear();
  bytes_ = 0;
}

void JobTextCache::drop(const std::string& id) {
  auto it = texts_.find(id);
  if (it == texts_.end()) return;
  const auto forget = [&](Owners& owners, const std::vector<int64_t>& rows) {
    for (int64_t row : rows)
      if (auto o = owners.find(row); o != owners.end() && o->second == id) owners.erase(o);
  };
  forget(job_owners_, it->second.rows.job);
  forget(artifact_owners_, it->second.rows.artifacts);
  bytes_ -= it->second.text->size();
  texts_.erase(it);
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
  std::optional<Changes> changed;
  if (kept.schema == now.schema) changed = changes_between(conn, kept.file, kept.position, now.position);
  util::MutexLock lk(mu_);
  if (!stamp_ || stamp_->position != kept.position || stamp_->db_path != kept.db_path) return;  // moved meanwhile
  // A kept text read a changed job row under another job: that job's row was deleted (and may have
  // had prints), its rowid taken by a new job's.
  if (changed)
    for (const auto& [rowid, id] : changed->job_rows)
      if (auto o = job_owners_.find(rowid); o != job_owners_.end() && o->second != id) {
        changed.reset();
        break;
      }
  if (!changed) {
    clear();
    stamp_.reset();
    return;
  }
  // The jobs whose kept texts read a changed record: one deleted, moved to another job, or whose
  // rowid another job's record took.
  for (int64_t rowid : changed->artifact_rows)
    if (auto o = artifact_owners_.find(rowid); o != artifact_owners_.end()) changed->jobs.insert(o->second);
  for (const auto& id : changed->jobs) drop(id);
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
    out.push_back(it == texts_.end() ? nullptr : it->second.text);
  }
  return out;
}

void JobTextCache::store(const Stamp& built, const Json& jobs, const std::vector<JobText>& texts,
                         const RowsOfJobs& rows) {
  // Nothing may have changed while the texts were built.
  if (core::commit_count() != built.commits || app_.settings.revision() != built.settings) return;
  util::MutexLock lk(mu_);
  if (!current(built)) {
    // Texts of an older stamp are dropped; an older build never replaces newer texts.
    if (stamp_ && stamp_->db_path == built.db_path &&
        (stamp_->commits > built.commits || stamp_->position > built.position || stamp_->settings > built.settings ||
         stamp_->at > built.at))
      return;
    clear();
    stamp_ = built;
  }
  for (size_t i = 0; i < texts.size() && i < jobs.size(); ++i) {
    if (!keepable(jobs[i])) continue;
    const std::string id = util::get_text(jobs[i], "id");
    if (id.empty() || texts_.count(id)) continue;
    auto r = rows.find(id);
    if (r == rows.end()) continue;  // its rows are not known
    const size_t row_count = r->second.job.size() + r->second.artifacts.size();
    if (row_count > JOB_TEXT_CACHE_MAX_ROWS) continue;
    if (bytes_ + texts[i]->size() > JOB_TEXT_CACHE_MAX_BYTES ||
        job_owners_.size() + artifact_owners_.size() + row_count > JOB_TEXT_CACHE_MAX_ROWS)
      clear();
    bytes_ += texts[i]->size();
    for (int64_t row : r->second.job) job_owners_[row] = id;
    for (int64_t row : r->second.artifacts) artifact_owners_[row] = id;
    texts_.emplace(id, Kept{texts[i], r->second});
  }
}

namespace {

struct BuiltTexts {
  Json jobs;  // the decorated records
  std::vector<JobText> texts;
  JobTextCache::RowsOfJobs rows;  // of the jobs whose texts may be kept
};

// The rowids the texts of `ids` were read from: each job's row and its artifact records. Read after
// the texts, before a commit could end (else the texts are not kept).
JobTextCache::RowsOfJobs rows_of_jobs(core::Connection& conn, const std::vector<std::string>& ids) {
  JobTextCache::RowsOfJobs out;
  for (const auto& chunk : core::chunked(ids)) {
    auto st = conn.prepare(
        "SELECT j.id, j.rowid, a.rowid FROM jobs j LEFT JOIN job_artifacts a ON a.job_id = j.id WHERE j.id IN (" +
        core::placeholders(chunk.size()) + ")");
    st.bind_all(std::vector<core::Value>(chunk.begin(), chunk.end()));
    JobTextCache::Rows* rows = nullptr;
    int64_t job_row = 0;
    while (st.step()) {
      if (st.column_type(0) != core::ColumnType::Text) continue;
      const int64_t row = st.get_int64(1);
      if (!rows || row != job_row) {
        rows = &out[std::string(st.get_bytes(0))];
        job_row = row;
        if (rows->job.empty()) rows->job.push_back(row);
      }
      if (st.column_type(2) != core::ColumnType::Null) rows->artifacts.push_back(st.get_int64(2));
    }
  }
  return out;
}

BuiltTexts build_texts(core::App& app, core::Connection& conn, const parts::JobListQuery& query, bool keep) {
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
  if (keep) {
    std::vector<std::string> ids;
    for (const auto& job : out.jobs)
      if (keepable(job))
        if (std::string id = util::get_text(job, "id"); !id.empty()) ids.push_back(std::move(id));
    out.rows = rows_of_jobs(conn, ids);
  }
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
    BuiltTexts built = build_texts(app, conn, missing, true);
    std::unordered_map<std::string, JobText> by_id;
    for (size_t i = 0; i < built.texts.size(); ++i) by_id.emplace(util::get_text(built.jobs[i], "id"), built.texts[i]);
    for (size_t i = 0; i < ids->size(); ++i) {
      if ((*texts)[i]) continue;
      auto it = by_id.find((*ids)[i]);
      if (it == by_id.end()) return std::nullopt;  // gone meanwhile
      (*texts)[i] = it->second;
    }
    cache->store(before, built.jobs, built.texts, built.rows);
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
  BuiltTexts built = build_texts(app, conn, query, use_cache);
  if (use_cache) cache->store(before, built.jobs, built.texts, built.rows);
  return std::move(built.texts);
}

}  // namespace tollmark::jobs
