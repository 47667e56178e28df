#include "db/kept_reply.hpp"

#include "util/scope_guard.hpp"

namespace tollmark::db {

KeptReply::Stamp KeptReply::stamp(const core::Connection& conn) {
  return Stamp{conn.path().string(), core::commit_count(), std::chrono::steady_clock::now()};
}

std::optional<std::string> KeptReply::find(const Stamp& now, const std::string& key, bool& refresh) {
  refresh = false;
  util::MutexLock lk(mu_);
  if (!kept_ || kept_->key != key || kept_->stamp.db_path != now.db_path || kept_->stamp.commits != now.commits)
    return std::nullopt;
  if (now.at - kept_->stamp.at <= KEPT_REPLY_MAX_AGE || refreshing_) return kept_->body;
  refreshing_ = refresh = true;
  return std::nullopt;
}

std::string KeptReply::get(const Stamp& now, const std::string& key, const std::function<std::string()>& read) {
  bool refresh = false;
  if (auto body = find(now, key, refresh)) return std::move(*body);
  const util::ScopeGuard release([&] {
    if (!refresh) return;
    util::MutexLock lk(mu_);
    refreshing_ = false;
  });
  std::string body = read();
  store(now, key, body);
  return body;
}

void KeptReply::store(const Stamp& built, std::string key, std::string body) {
  if (core::commit_count() != built.commits) return;
  util::MutexLock lk(mu_);
  // A body read earlier never replaces one read later.
  if (kept_ && kept_->stamp.db_path == built.db_path && kept_->stamp.at > built.at) return;
  kept_ = Kept{built, std::move(key), std::move(body)};
}

}  // namespace tollmark::db
