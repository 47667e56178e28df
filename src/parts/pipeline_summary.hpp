#pragma once
// The pipeline summary of a job: where it stands between submission and the printer's part
// folder, derived on demand from the job row and its artifact records, never stored.
//
// Record keys, in order: state, label, [stalled, waited_s,] artifacts_total, hmi_copied,
// isi_parsed[, publish_blocked]. States: adopted, failed, ready, parsed, ripping, sent, prepared,
// pending. Only a "sent" job can stall (waiting longer than ISI_STALL_SECONDS for its ripped file);
// a "parsed" job whose printer-folder copy failed is stalled with the reason in publish_blocked.
//
// Pure apart from the settings (a part's printer folder), the folder probe's cached verdict and
// the translations; never waits on a folder. Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/connection.hpp"

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::parts {

constexpr int64_t ISI_STALL_SECONDS = 300;    // waiting longer than this for a ripped file is a stall
constexpr int64_t ISI_STALL_HORIZON = 86400;  // from this age on a job is neither stalled nor in flight

struct StallFields {
  bool stalled = false;
  int64_t waited_s = 0;
  std::string label;
};

// For state "sent": seconds since the job's timestamp (0 when it does not parse or lies ahead) and
// whether that is a stall, with the label "pipeline_no_isi_after" ({m} = whole minutes, at least 1).
// Other states: not stalled, 0 s, the label unchanged.
StallFields pipeline_stall_fields(core::App& app, const Json& job, const std::string& state, std::string label,
                                  double now_epoch);

// What the summary reads of a job's artifact records: per role, how many there are and how many
// stand where the role is done, and the error text of the first failed printer-folder copy.
struct RoleTally {
  int64_t records = 0;
  int64_t done = 0;
  bool all_done() const { return records > 0 && done == records; }
};
struct ArtifactTally {
  int64_t total = 0;
  RoleTally hmi_copy;    // done: copied
  RoleTally isi;         // done: parsed or copied
  int64_t isi_arrived = 0;  // ripped files found, parsed or copied
  int64_t isi_unreadable = 0;  // ripped files there that cannot be opened
  RoleTally onyx_pdf;    // done: sent
  RoleTally source_pdf;  // done: ready
  std::optional<std::string> failed_copy_error;  // "" when the failed copy holds no error
};
// The tally of artifact records (an array of records with role, status and error; a missing or
// null status counts as "pending").
ArtifactTally tally_artifacts(const Json& artifacts);
// The tallies of the jobs' artifact records, worked out by the database (jobs without records are
// left out).
std::unordered_map<std::string, ArtifactTally> db_get_artifact_tallies_for_jobs(core::Connection& conn,
                                                                               const std::vector<std::string>& job_ids);

// {folder, code, reachable} of the first failed "hmi_copy" artifact, or nullopt when none failed.
std::optional<Json> publish_blocked_info(core::App& app, const Json& job, const ArtifactTally& artifacts);

// The summary of a job as fields; summarize_pipeline writes it as its record (stalled and waited_s
// only when with_stall, publish_blocked only when set).
struct PipelineSummary {
  std::string state;
  std::string label;
  bool with_stall = true;
  bool stalled = false;
  int64_t waited_s = 0;
  int64_t artifacts_total = 0;
  int64_t hmi_copied = 0;
  int64_t isi_parsed = 0;
  std::optional<Json> publish_blocked;
};
PipelineSummary pipeline_summary_of(core::App& app, const Json& job, const Json& artifacts, double now_epoch);
PipelineSummary pipeline_summary_of(core::App& app, const Json& job, const ArtifactTally& artifacts,
                                    double now_epoch);

// The summary record of a job (a row object) and its artifact records (an array, maybe empty).
Json summarize_pipeline(core::App& app, const Json& job, const Json& artifacts);
Json summarize_pipeline(core::App& app, const Json& job, const Json& artifacts, double now_epoch);

// Whether the job is still going through the RIP: state sent, ripping or parsed, not stalled, and
// sent less than ISI_STALL_HORIZON seconds ago (a time ahead counts). A timestamp that does not
// parse is not in flight.
bool rip_in_flight(const Json& job, const Json& pipeline);
bool rip_in_flight(const Json& job, const Json& pipeline, double now_epoch);

}  // namespace tollmark::parts
