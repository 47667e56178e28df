/*
 * Keeps recent submissions in one mutex-guarded deque: push adds at the front and trims the back,
 * latest copies from the front, and history_push reaches the App's list.
 */
#include "web/history.hpp"

#include <algorithm>

#include "core/app.hpp"

namespace tollmark::web {

void SubmissionHistory::push(Json entry) {
  util::MutexLock lk(mu_);
  entries_.push_front(std::move(entry));
  while (entries_.size() > HISTORY_MAX) entries_.pop_back();
}

Json SubmissionHistory::latest(size_t limit) const {
  util::MutexLock lk(mu_);
  // Starts as an array, so an empty history or a limit of 0 still gives an array.
  Json out = Json::array();
  const size_t n = std::min(limit, entries_.size());
  for (size_t i = 0; i < n; ++i) out.push_back(entries_[i]);
  return out;
}

size_t SubmissionHistory::size() const {
  util::MutexLock lk(mu_);
  return entries_.size();
}

void history_push(core::App& app, Json entry) { app.service<SubmissionHistory>()->push(std::move(entry)); }

}  // namespace tollmark::web
