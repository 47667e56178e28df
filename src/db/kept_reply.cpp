/*
 * Answers a request from a body held in memory while its commit count, database path and key
 * match, and runs the caller's read otherwise. find judges the held body, get chooses between
 * answering, waiting and reading, and store alone replaces it. mu_ guards the shared state but is
 * not held while read runs, so a slow read blocks no caller that has a body to answer with.
 */
#include "db/kept_reply.hpp"

#include "core/app.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::db {

KeptReply::Stamp KeptReply::stamp(const core::Connection& conn) {
  return Stamp{conn.path().string(), core::commit_count(), std::chrono::steady_clock::now()};
}

KeptReply::Stamp KeptReply::stamp(const core::App& app) {
  return Stamp{app.db.path().string(), core::commit_count(), std::chrono::steady_clock::now()};
}

std::optional<std::string> KeptReply::find(const Stamp& now, const std::string& key, bool& refresh) {
  refresh = false;
  util::MutexLock lk(mu_);
  // With key, path and commits matching, a body 0.5 s old is answered as it is, one 3 s old is
  // answered and due for a refresh, and one 6 s old counts as none.
  if (!kept_ || kept_->key != key || kept_->stamp.db_path != now.db_path || kept_->stamp.commits != now.commits ||
      now.at - kept_->stamp.at > KEPT_REPLY_BEHIND_MAX_AGE)
    return std::nullopt;
  if (now.at - kept_->stamp.at > KEPT_REPLY_MAX_AGE && !refreshing_) refreshing_ = refresh = true;
  return kept_->body;
}

size_t KeptReply::waiting() const {
  util::MutexLock lk(mu_);
  return waiting_;
}

std::string KeptReply::get(const Stamp& now, const std::string& key, std::function<std::string()> read) {
  bool refresh = false;
  if (auto body = find(now, key, refresh)) {
    if (refresh) refresh_behind(now, key, std::move(read));
    return std::move(*body);
  }
  bool mine = false;
  {
    util::MutexLock lk(mu_);
    if (reading_) {
      // Another caller reads after a commit: its body serves this request too when no commit came since.
      ++waiting_;
      lk.wait_for(read_done_, KEPT_REPLY_READ_WAIT, [this]() TM_REQUIRES(mu_) { return !reading_; });
      --waiting_;
      if (kept_ && kept_->key == key && kept_->stamp.db_path == now.db_path && kept_->stamp.commits == now.commits)
        return kept_->body;
    }
    if (!reading_) reading_ = mine = true;
  }
  // Runs after store, so woken waiters find the new body, and also when read throws, so reading_
  // cannot stay set. A caller whose wait timed out has mine false and leaves the flag to its
  // owner.
  const util::ScopeGuard done([&] {
    if (!mine) return;
    {
      util::MutexLock lk(mu_);
      reading_ = false;
    }
    read_done_.notify_all();
  });
  std::string body = read();
  store(now, key, body);
  return body;
}

void KeptReply::refresh_behind(const Stamp& now, const std::string& key, std::function<std::string()> read) {
  auto give_back = [this] {
    util::MutexLock lk(mu_);
    refreshing_ = false;
  };
  // If the worker cannot start, the turn must still go back: with refreshing_ left true, find
  // would offer no later caller a refresh.
  try {
    app_.workers.spawn("KeptReplyRefresh", [this, now, key, read = std::move(read), give_back](core::Worker&) {
      try {
        store(now, key, read());
      } catch (const std::exception& e) {  // the next caller past the age tries again
        log::warning(std::string("A kept reply could not be read again: ") + e.what());
      }
      give_back();
    });
  } catch (const std::exception& e) {
    log::warning(std::string("A kept reply's reading could not start: ") + e.what());
    give_back();
  }
}

void KeptReply::store(const Stamp& built, std::string key, std::string body) {
  // After a commit during the read it is unknown whether the body includes it, so the body is not
  // kept.
  if (core::commit_count() != built.commits) return;
  util::MutexLock lk(mu_);
  // A body read earlier never replaces one read later.
  if (kept_ && kept_->stamp.db_path == built.db_path && kept_->stamp.at > built.at) return;
  kept_ = Kept{built, std::move(key), std::move(body)};
}

}  // namespace tollmark::db
