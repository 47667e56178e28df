#include "db/kept_reply.hpp"

namespace tollmark::db {

KeptReply::Stamp KeptReply::stamp(const Connection& conn) {
  return Stamp{conn.path().string(), commit_count(), std::chrono::steady_clock::now()};
}

std::optional<std::string> KeptReply::find(const Stamp& now, const std::string& key) {
  util::MutexLock lk(mu_);
  if (!kept_ || kept_->key != key || kept_->stamp.db_path != now.db_path || kept_->stamp.commits != now.commits ||
      now.at - kept_->stamp.at > KEPT_REPLY_MAX_AGE)
    return std::nullopt;
  return kept_->body;
}

void KeptReply::store(const Stamp& built, std::string key, std::string body) {
  if (commit_count() != built.commits) return;
  util::MutexLock lk(mu_);
  // A body read earlier never replaces one read later.
  if (kept_ && kept_->stamp.db_path == built.db_path && kept_->stamp.at > built.at) return;
  kept_ = Kept{built, std::move(key), std::move(body)};
}

}  // namespace tollmark::db
