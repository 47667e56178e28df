#pragma once
// The in-memory list of this process's recent submissions, newest first, at most HISTORY_MAX
// entries, empty at start and never saved. The submitting routes push one record per successful
// send; GET /api/history reads the newest. One list per App (app.service<SubmissionHistory>()).
// Safe from any thread.
#include <cstddef>
#include <deque>
#include <mutex>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {

constexpr size_t HISTORY_MAX = 1000;       // submissions kept
constexpr size_t HISTORY_ANSWER_MAX = 100; // submissions answered by the history route

class SubmissionHistory {
 public:
  explicit SubmissionHistory(core::App&) {}
  SubmissionHistory() = default;

  // Puts the entry at the front and cuts the list back to HISTORY_MAX.
  void push(Json entry);
  // A copy of the first `limit` entries (fewer when the list is shorter), newest first, taken as
  // one step with respect to push.
  Json latest(size_t limit = HISTORY_ANSWER_MAX) const;
  size_t size() const;

 private:
  mutable util::Mutex mu_;
  std::deque<Json> entries_ TM_GUARDED_BY(mu_);
};

// Pushes a submission record into the App's history.
void history_push(core::App& app, Json entry);

}  // namespace tollmark::web
