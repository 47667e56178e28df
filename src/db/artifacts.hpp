#pragma once
// Artifact records: the rows of job_artifacts that follow each job, page by page, through the line
// (roles "source_pdf", "onyx_pdf", "isi", "hmi_copy"), and the small job-record reads shared by
// the rest of the program.
//
// Stamps: first_seen_at is set by the first status among found/parsed/copied/sent/ready, ready_at
// by the first among parsed/copied/sent/ready, copied_at by the first "copied"; each is written once.
// Any status may follow any other.
//
// Safe from any thread; every call opens and closes its own connection. Database failures are
// thrown as core::DbError unless a function says otherwise.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
class Connection;
}  // namespace tollmark::core

namespace tollmark::db {

// Statuses that set first_seen_at, ready_at and copied_at on their first arrival.
bool artifact_status_seen(const std::string& status);
bool artifact_status_ready(const std::string& status);

// The status of a ripped-file record whose file is there but cannot be opened (the watcher keeps
// trying; the job's row says that its ripped file cannot be read).
inline constexpr std::string_view ISI_UNREADABLE_STATUS = "unreadable";

// The fields a step records; an absent field leaves the stored one as it is.
struct ArtifactUpdate {
  std::optional<std::string> status;
  std::optional<std::string> actual_path;
  std::optional<std::string> expected_name;
  std::optional<std::string> error;  // "" clears it
  std::optional<Json> meta;          // merged key by key over the stored meta_json object
};

// What happens after a printer-folder copy of a job's first page lands (the recipe beside the file
// is kept). Set by the recipe side; called outside any transaction, after the commit. A callback
// must not throw; one that does is logged.
class ArtifactLandingHook {
 public:
  explicit ArtifactLandingHook(core::App&) {}
  void set(std::function<void(const std::string& job_id)> fn);
  void fire(const std::string& job_id);

 private:
  util::Mutex mu_;
  std::function<void(const std::string&)> fn_ TM_GUARDED_BY(mu_);
};

// Records one step of the newest artifact of (job, role, page), inserting the row when there is
// none (status "pending" unless given). The lookup and the write are one immediate transaction.
// An "hmi_copy" row set "copied" with a path retires an adopted job on that path in the same
// transaction; on page 1 the landing hook runs after the commit.
void db_update_artifact(core::App& app, const std::string& job_id, const std::string& role, int64_t page_num,
                        const ArtifactUpdate& update);

// The job row with all its columns, or nullopt.
std::optional<Json> db_get_job(core::App& app, const std::string& job_id);

// Job id -> that job's artifact records (all columns), ordered by page_num then role. Jobs without
// artifacts have no entry; an empty list answers an empty map without opening the database.
// Ids are read 500 per statement.
std::map<std::string, Json> db_get_artifacts_for_jobs(core::App& app, const std::vector<std::string>& job_ids);
// The same on the caller's connection.
std::map<std::string, Json> db_get_artifacts_for_jobs(core::Connection& conn, const std::vector<std::string>& job_ids);

// A job's artifact records as a reply writes them: `text` is the JSON array of the full records
// (the bytes util::py_dumps gives for the list above), `brief` the same records with only their
// role, status and error members, which is what the pipeline summary reads.
struct RenderedArtifacts {
  std::string text = "[]";
  Json brief = Json::array();
};
// Job id -> its rendered artifact records, read like db_get_artifacts_for_jobs; jobs without
// artifacts have no entry. A job's records are kept between calls (outside a transaction) until a
// commit of this process changes them, for at most RENDERED_ARTIFACTS_MAX_AGE.
std::map<std::string, RenderedArtifacts> db_get_rendered_artifacts_for_jobs(core::Connection& conn,
                                                                          const std::vector<std::string>& job_ids);

// How long rendered records are kept at most: what a change made by another program to the file
// can leave unseen.
inline constexpr auto RENDERED_ARTIFACTS_MAX_AGE = std::chrono::seconds(1);

// What the rendered records' cache did, since the process started (each a number of jobs, but
// `cleared`).
struct RenderedArtifactsCounts {
  uint64_t kept = 0;     // answered from kept records
  uint64_t read = 0;     // read from the database
  uint64_t dropped = 0;  // kept records dropped because a commit changed them
  uint64_t cleared = 0;  // times every kept record went at once (a change that cannot be told job by job)
};
RenderedArtifactsCounts rendered_artifacts_counts();

// Stores the job's notes; an unknown id changes nothing. Logs "DB update notes failed for job ..."
// and rethrows on failure.
void db_update_notes(core::App& app, const std::string& job_id, const std::string& notes);

// The job's category (part) or preset_name; "" for an unknown job or a null value.
std::string db_get_job_category(core::App& app, const std::string& job_id);
std::string db_get_job_preset_name(core::App& app, const std::string& job_id);

}  // namespace tollmark::db
