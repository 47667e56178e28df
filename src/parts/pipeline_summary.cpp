// Deriving a job's pipeline state from its artifacts.
#include "parts/pipeline_summary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/app.hpp"
#include "db/artifact_reads.hpp"
#include "db/artifacts.hpp"
#include "net/folder_probe.hpp"
#include "parts/part_printer_folder.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::parts {

namespace {

// Lets a flag stored as true, 1 or "1" read the same. Fractions are cut toward zero (2.9 gives 2);
// null, lists, objects and text that is no number give 0.
int64_t int_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) return util::parse_int(v.get<std::string>()).value_or(0);
  return 0;
}

// Gives nullopt for a missing or null timestamp. Callers must handle it: the stall check then
// counts no waiting, and rip_in_flight answers false.
std::optional<double> job_time(const Json& job) {
  Json ts = util::get_or(job, "timestamp");
  if (ts.is_null()) return std::nullopt;
  return util::parse_local(ts.is_string() ? ts.get<std::string>() : ts.dump());
}

// A missing or null status reads as "pending"; a non-text one becomes its JSON text, so 3 gives
// "3", which tally_record counts under no status.
std::string status_of(const Json& record) {
  Json s = util::get_or(record, "status");
  if (s.is_null()) return "pending";
  return s.is_string() ? s.get<std::string>() : s.dump();
}

// The form for states settled without looking at artifacts. with_stall false makes
// summarize_pipeline leave out "stalled" and "waited_s".
PipelineSummary short_form(std::string state, std::string label, int64_t isi_parsed) {
  PipelineSummary out;
  out.state = std::move(state);
  out.label = std::move(label);
  out.with_stall = false;
  out.isi_parsed = isi_parsed;
  return out;
}

}  // namespace

StallFields pipeline_stall_fields(core::App& app, const Json& job, const std::string& state, std::string label,
                                  double now_epoch) {
  StallFields out{false, 0, std::move(label)};
  if (state != "sent") return out;
  // Clamped at 0, so a job stamped in the future by a clock difference has not waited. A job
  // without a readable time also stays at 0.
  if (auto sent = job_time(job)) out.waited_s = std::max<int64_t>(0, static_cast<int64_t>(std::trunc(now_epoch - *sent)));
  // Both bounds are exclusive. Past the horizon the job is no longer reported as stalled and keeps
  // the label it came with, though waited_s still shows the full wait.
  if (out.waited_s > ISI_STALL_SECONDS && out.waited_s < ISI_STALL_HORIZON) {
    out.stalled = true;
    // Whole minutes, rounded down but at least 1: 754 seconds read as 12.
    out.label = util::replace_all(app.i18n.t("pipeline_no_isi_after"), "{m}",
                                  std::to_string(std::max<int64_t>(1, out.waited_s / 60)));
  }
  return out;
}

namespace {

// Counts one record of `role` at `status` into the tally (the error is read apart).
void tally_record(ArtifactTally& t, std::string_view role, std::string_view status) {
  // Counts records of unknown roles too, so a job that has only such records is not treated as one
  // without artifacts.
  ++t.total;
  if (role == "hmi_copy") {
    ++t.hmi_copy.records;
    if (status == "copied") ++t.hmi_copy.done;
  } else if (role == "isi") {
    ++t.isi.records;
    // One record can raise several counters: ISI records at "found", "parsed" and "copied" give 3
    // records, 2 done and 3 arrived.
    if (status == "parsed" || status == "copied") ++t.isi.done;
    if (status == "found" || status == "parsed" || status == "copied") ++t.isi_arrived;
    if (status == db::ISI_UNREADABLE_STATUS) ++t.isi_unreadable;
  } else if (role == "onyx_pdf") {
    ++t.onyx_pdf.records;
    if (status == "sent") ++t.onyx_pdf.done;
  } else if (role == "source_pdf") {
    ++t.source_pdf.records;
    if (status == "ready") ++t.source_pdf.done;
  }
}

// A record's status as status_of reads it: only a text can name a status.
std::string_view status_text(const core::Statement& st, int col) {
  // A NULL or numeric status reads as "pending". The view points into the statement's current row,
  // so it must be used before the next step.
  const auto type = st.column_type(col);
  return type == core::ColumnType::Text || type == core::ColumnType::Blob ? st.get_bytes(col) : std::string_view("pending");
}

}  // namespace

ArtifactTally tally_artifacts(const Json& artifacts) {
  ArtifactTally t;
  if (!artifacts.is_array()) return t;
  for (const auto& a : artifacts) {
    const std::string role = util::get_text(a, "role");
    const std::string status = status_of(a);
    tally_record(t, role, status);
    // Keeps the first failed copy in array order. A failure with an empty error still sets the
    // field, and it is the field being set that marks the job as blocked.
    if (role == "hmi_copy" && status == "failed" && !t.failed_copy_error) t.failed_copy_error = util::get_text(a, "error");
  }
  return t;
}

std::unordered_map<std::string, ArtifactTally> db_get_artifact_tallies_for_jobs(core::Connection& conn,
                                                                               const std::vector<std::string>& job_ids) {
  std::unordered_map<std::string, ArtifactTally> out;
  // The ids are made distinct first because an id present in two chunks would have its records
  // tallied twice.
  for (const auto& chunk : core::chunked(db::distinct_job_ids(job_ids))) {
    const std::vector<core::Value> bound(chunk.begin(), chunk.end());
    // Role and status only, so that the index holding them answers alone; a job's records come
    // one after another.
    auto st = conn.prepare("SELECT job_id, role, status FROM job_artifacts WHERE job_id IN (" +
                           core::placeholders(chunk.size()) + ")");
    st.bind_all(bound);
    ArtifactTally* current = nullptr;
    std::string current_id;
    bool any_failed_copy = false;
    while (st.step()) {
      const std::string_view id = st.get_bytes(0);
      // The tally is looked up only when the job id changes. current_id is an own copy, since the
      // view of the previous row does not survive the step. The pointer stays valid as the map
      // grows, because unordered_map does not move its elements. Should a job's rows ever come
      // apart, the lookup finds the same tally again.
      if (!current || id != current_id) {
        current_id = id;
        current = &out[current_id];
      }
      const std::string_view role = st.get_bytes(1);
      const std::string_view status = status_text(st, 2);
      tally_record(*current, role, status);
      any_failed_copy = any_failed_copy || (role == "hmi_copy" && status == "failed");
    }
    // The second query, which needs the error and page columns, runs only for a chunk in which a
    // failed copy was seen.
    if (!any_failed_copy) continue;
    // The error of each job's first failed copy, in the records' usual order (page, then role); an
    // error that is not text reads as "", as util::get_text reads it.
    auto failed = conn.prepare("SELECT job_id, CASE WHEN typeof(error) IN ('text', 'blob') THEN error ELSE '' END "
                               "FROM job_artifacts WHERE job_id IN (" + core::placeholders(chunk.size()) +
                               ") AND role = 'hmi_copy' AND status = 'failed' ORDER BY page_num, role");
    failed.bind_all(bound);
    while (failed.step()) {
      auto it = out.find(std::string(failed.get_bytes(0)));
      // Only the first row of each job is taken, so the ordering of the query decides which error
      // is kept.
      if (it != out.end() && !it->second.failed_copy_error) it->second.failed_copy_error = failed.get_text(1);
    }
  }
  return out;
}

std::optional<Json> publish_blocked_info(core::App& app, const Json& job, const ArtifactTally& artifacts) {
  if (!artifacts.failed_copy_error) return std::nullopt;
  const std::string& error = *artifacts.failed_copy_error;
  // The code is the part before the first '|': "no_folder|x" gives "no_folder". Without a '|',
  // find gives npos and substr takes the whole text; "" and "|x" both leave nothing and become
  // "unknown".
  std::string code = error.substr(0, error.find('|'));
  if (code.empty()) code = "unknown";
  std::string folder = parts::isi_printer_folder_for_job(app, job);
  bool reachable = net::publish_folder_reachable(app, folder);
  return Json{{"folder", folder}, {"code", code}, {"reachable", reachable}};
}

Json summarize_pipeline(core::App& app, const Json& job, const Json& artifacts) {
  return summarize_pipeline(app, job, artifacts, util::now_epoch());
}

Json summarize_pipeline(core::App& app, const Json& job, const Json& artifacts, double now_epoch) {
  PipelineSummary s = pipeline_summary_of(app, job, artifacts, now_epoch);
  Json out = Json::object();
  out["state"] = std::move(s.state);
  out["label"] = std::move(s.label);
  // The stall keys are left out, not set to false, for the short forms; publish_blocked likewise
  // appears only when a copy is blocked.
  if (s.with_stall) {
    out["stalled"] = s.stalled;
    out["waited_s"] = s.waited_s;
  }
  out["artifacts_total"] = s.artifacts_total;
  out["hmi_copied"] = s.hmi_copied;
  out["isi_parsed"] = s.isi_parsed;
  if (s.publish_blocked) out["publish_blocked"] = std::move(*s.publish_blocked);
  return out;
}

PipelineSummary pipeline_summary_of(core::App& app, const Json& job, const Json& artifacts, double now_epoch) {
  return pipeline_summary_of(app, job, tally_artifacts(artifacts), now_epoch);
}

PipelineSummary pipeline_summary_of(core::App& app, const Json& job, const ArtifactTally& artifacts,
                                    double now_epoch) {
  const auto t = [&app](const char* key) { return app.i18n.t(key); };
  // Tested before everything else, so an adopted job shows as adopted even when its status is
  // "failed" or it has artifacts.
  if (int_of(util::get_or(job, "adopted")) != 0) {
    bool replaced = util::get_text(job, "adopted_state") == "replaced";
    return short_form("adopted", t(replaced ? "pipeline_adopted_replaced" : "pipeline_adopted"), 1);
  }
  const bool job_failed = util::get_text(job, "status") == "failed";
  const bool job_parsed = int_of(util::get_or(job, "isi_parsed")) == 1;
  // With no records the job's own row decides: failed first, then parsed, and otherwise the job is
  // taken as sent and its waiting time is measured.
  if (artifacts.total == 0) {
    if (job_failed) return short_form("failed", t("status_failed"), 0);
    if (job_parsed) return short_form("parsed", t("dash_isi_parsed"), 1);
    StallFields s = pipeline_stall_fields(app, job, "sent", t("dash_sent_to_onyx"), now_epoch);
    PipelineSummary out;
    out.state = "sent";
    out.label = std::move(s.label);
    out.stalled = s.stalled;
    out.waited_s = s.waited_s;
    return out;
  }

  std::string state, label;
  // The first match wins, running from a failed job through the furthest stage back to the
  // earliest, so the order of these tests is the rule. A failed job stays failed even with all
  // copies made. With one ISI record "found" and another unreadable, the unreadable one decides,
  // as it is tested before the arrived ones.
  if (job_failed) {
    state = "failed", label = t("status_failed");
  } else if (artifacts.hmi_copy.all_done()) {
    state = "ready", label = t("pipeline_ready_in_hmi");
  } else if (artifacts.isi.all_done() || job_parsed) {
    state = "parsed", label = t("dash_isi_parsed");
  } else if (artifacts.isi_unreadable > 0) {
    state = "isi_unreadable", label = t("pipeline_isi_unreadable");
  } else if (artifacts.isi_arrived > 0) {
    state = "ripping", label = t("pipeline_isi_arriving");
  } else if (artifacts.onyx_pdf.all_done()) {
    state = "sent", label = t("dash_sent_to_onyx");
  } else if (artifacts.source_pdf.all_done()) {
    state = "prepared", label = t("pipeline_prepared");
  } else {
    state = "pending", label = t("pipeline_pending");
  }

  // Only "sent" can stall by the clock; for other states this returns the label unchanged, not
  // stalled, with 0 seconds waited.
  StallFields s = pipeline_stall_fields(app, job, state, label, now_epoch);
  std::optional<Json> blocked;
  // A failed copy matters only here: in any other state it leaves the label and the stall flag
  // alone.
  if (state == "parsed") {
    blocked = publish_blocked_info(app, job, artifacts);
    if (blocked) {
      // This stall comes from the blocked copy, not from waiting, so waited_s stays 0.
      s.stalled = true;
      // The missing folder is tested first and names the part. Next comes a folder that is
      // configured but unreachable. Anything else, including a folder that is reachable again,
      // reads as waiting to copy.
      if ((*blocked)["code"] == "no_folder")
        s.label = parts::no_part_folder_message(app, util::get_text(job, "category"));
      else if (!(*blocked)["folder"].get<std::string>().empty() && !(*blocked)["reachable"].get<bool>())
        s.label = t("pipeline_printer_folder_unreachable");
      else
        s.label = t("pipeline_waiting_to_copy");
    }
  }
  PipelineSummary out;
  out.state = std::move(state);
  out.label = std::move(s.label);
  out.stalled = s.stalled;
  out.waited_s = s.waited_s;
  out.artifacts_total = artifacts.total;
  out.hmi_copied = artifacts.hmi_copy.done;
  out.isi_parsed = artifacts.isi.done;
  out.publish_blocked = std::move(blocked);
  return out;
}

bool rip_in_flight(const Json& job, const Json& pipeline) { return rip_in_flight(job, pipeline, util::now_epoch()); }

// Tells whether work on the job may still be under way. The two-argument form uses the current
// time; passing now_epoch keeps the result consistent with a summary made for the same moment.
bool rip_in_flight(const Json& job, const Json& pipeline, double now_epoch) {
  std::string state = util::get_text(pipeline, "state");
  if (state != "sent" && state != "ripping" && state != "parsed") return false;
  // A pipeline without the key, as the short forms produce, counts as not stalled. A parsed job
  // whose copy is blocked is stalled and so not in flight.
  if (util::truthy(util::get_or(pipeline, "stalled", false))) return false;
  auto sent = job_time(job);
  if (!sent) return false;
  // A timestamp in the future gives a negative difference and counts as in flight; a job exactly
  // at the horizon does not.
  return now_epoch - *sent < static_cast<double>(ISI_STALL_HORIZON);
}

}  // namespace tollmark::parts
