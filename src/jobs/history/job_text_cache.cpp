#include "jobs/history/job_text_cache.hpp"

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "jobs/history/job_list_routes.hpp"
#include "jobs/parts/job_lists.hpp"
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

}  // namespace

JobTextCache::Stamp JobTextCache::stamp(const db::Connection& conn) const {
  Stamp s;
  s.db_path = conn.path().string();
  s.commits = db::commit_count();
  s.settings = app_.settings.revision();
  s.at = std::chrono::steady_clock::now();
  return s;
}

bool JobTextCache::current(const Stamp& s) const {
  return stamp_ && stamp_->db_path == s.db_path && stamp_->commits == s.commits && stamp_->settings == s.settings &&
         s.at - stamp_->at <= JOB_TEXT_MAX_AGE;
}

JobTextCache::BuildTurn::BuildTurn(JobTextCache& cache) : cache_(cache) {
  std::unique_lock lk(cache_.mu_);
  if (cache_.turn_free_.wait_for(lk, JOB_TEXT_BUILD_WAIT, [this] { return !cache_.building_; })) {
    cache_.building_ = true;
    owned_ = true;
  }
}

JobTextCache::BuildTurn::~BuildTurn() {
  if (!owned_) return;
  {
    std::lock_guard lk(cache_.mu_);
    cache_.building_ = false;
  }
  cache_.turn_free_.notify_all();
}

bool JobTextCache::holds(const Stamp& now) {
  std::lock_guard lk(mu_);
  return current(now) && !texts_.empty();
}

std::optional<std::vector<JobText>> JobTextCache::find(const Stamp& now, const std::vector<std::string>& ids) {
  std::lock_guard lk(mu_);
  if (!current(now)) return std::nullopt;
  std::vector<JobText> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = texts_.find(id);
    if (it == texts_.end()) return std::nullopt;
    out.push_back(it->second);
  }
  return out;
}

void JobTextCache::store(const Stamp& built, const Json& jobs, const std::vector<JobText>& texts) {
  // Nothing may have changed while the texts were built.
  if (db::commit_count() != built.commits || app_.settings.revision() != built.settings) return;
  std::lock_guard lk(mu_);
  if (!current(built)) {
    // Texts of an older stamp are dropped; an older build never replaces newer texts.
    if (stamp_ && stamp_->db_path == built.db_path &&
        (stamp_->commits > built.commits || stamp_->settings > built.settings || stamp_->at > built.at))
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

std::vector<JobText> listed_job_texts(core::App& app, db::Connection& conn, const db::JobListQuery& query) {
  auto cache = app.service<JobTextCache>();
  // Inside a transaction the connection sees its own changes, which a rollback undoes without a
  // commit: such reads neither use nor fill the cache.
  const bool use_cache = !conn.in_transaction();
  JobTextCache::Stamp before = cache->stamp(conn);
  const auto kept = [&]() -> std::optional<std::vector<JobText>> {
    if (!cache->holds(before)) return std::nullopt;
    auto ids = db::db_list_job_ids(app, conn, query);
    return ids ? cache->find(before, *ids) : std::nullopt;
  };
  std::optional<JobTextCache::BuildTurn> turn;
  if (use_cache) {
    if (auto texts = kept()) return std::move(*texts);
    // Another request may be building these texts right now: wait for it, then look again with a
    // stamp of that moment.
    turn.emplace(*cache);
    if (turn->owned()) {
      before = cache->stamp(conn);
      if (auto texts = kept()) return std::move(*texts);
    }
  }
  db::RenderedJobList list = db::db_get_rendered_jobs(app, conn, query);
  attach_prints(app, conn, list.jobs);
  std::vector<JobText> texts;
  texts.reserve(list.jobs.size());
  for (size_t i = 0; i < list.jobs.size(); ++i) {
    auto text = std::make_shared<std::string>();
    db::append_rendered_job(*text, list, i);
    texts.push_back(std::move(text));
  }
  if (use_cache) cache->store(before, list.jobs, texts);
  return texts;
}

}  // namespace tollmark::jobs
