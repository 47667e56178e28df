// The busy check that guards quitting and applying an update.
#include <exception>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/services.hpp"
#include "parts/job_lists.hpp"
#include "parts/pipeline_summary.hpp"
#include "util/log.hpp"

namespace tollmark::parts {

namespace {
// An in-flight job older than the newest 60 is not seen by the check.
constexpr int64_t BUSY_CHECK_JOBS = 60;  // newest submitted jobs looked at
constexpr const char* BUSY_CHECK_FAILED = "(busy check failed, refusing to risk interrupting a job)";
}  // namespace

std::vector<std::string> pipeline_busy(core::App& app) {
  try {
    JobListQuery q;
    q.limit = BUSY_CHECK_JOBS;
    std::vector<std::string> busy;
    for (const auto& job : db_get_jobs(app, q)) {
      const Json& pipeline = job["pipeline"];
      std::string state = util::get_text(pipeline, "state");
      // rip_in_flight also accepts "parsed", so the state test here is what keeps a job whose ISI
      // is already parsed from counting as busy.
      if ((state != "sent" && state != "ripping") || !rip_in_flight(job, pipeline)) continue;
      std::string name = util::get_text(job, "filename");
      busy.push_back(name.empty() ? util::get_text(job, "id") : name);
    }
    return busy;
  } catch (const std::exception& e) {
    log::error(std::string("Busy check failed: ") + e.what());
    // A failed check answers a non-empty list, so a caller that takes an empty list as idle does
    // not go ahead.
    return {BUSY_CHECK_FAILED};
  }
}

}  // namespace tollmark::parts
