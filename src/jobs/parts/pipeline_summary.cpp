// Deriving a job's pipeline state from its artifacts.
#include "jobs/parts/pipeline_summary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "core/app.hpp"
#include "jobs/parts/part_printer_folder.hpp"
#include "net/folder_probe.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::db {

namespace {

// Flags may arrive as booleans, numbers or text; null and anything else unreadable as a number
// count as 0.
int64_t int_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) return util::parse_int(v.get<std::string>()).value_or(0);
  return 0;
}

// A timestamp that is not text is parsed from its JSON form; none, or one that does not parse,
// gives no time.
std::optional<double> job_time(const Json& job) {
  Json ts = util::get_or(job, "timestamp");
  if (ts.is_null()) return std::nullopt;
  return util::parse_local(ts.is_string() ? ts.get<std::string>() : ts.dump());
}

// An artifact without a status counts as pending, so it holds back every "all of this role" test
// below.
std::string status_of(const Json& record) {
  Json s = util::get_or(record, "status");
  if (s.is_null()) return "pending";
  return s.is_string() ? s.get<std::string>() : s.dump();
}

// With `with_stall` off, summarize_pipeline leaves `stalled` and `waited_s` out of the JSON
// altogether.
PipelineSummary short_form(std::string state, std::string label, int64_t isi_parsed) {
  PipelineSummary out;
  out.state = std::move(state);
  out.label = std::move(label);
  out.with_stall = false;
  out.isi_parsed = isi_parsed;
  return out;
}

}  // namespace

// Only the "sent" state can stall here; any other returns the given label with a wait of 0. The
// wait is filled in even when the job is not flagged.
StallFields pipeline_stall_fields(core::App& app, const Json& job, const std::string& state, std::string label,
                                  double now_epoch) {
  StallFields out{false, 0, std::move(label)};
  if (state != "sent") return out;
  // A timestamp ahead of the clock would give a negative wait, so it is held at 0.
  if (auto sent = job_time(job)) out.waited_s = std::max<int64_t>(0, static_cast<int64_t>(std::trunc(now_epoch - *sent)));
  // Both bounds are exclusive: a job exactly at the limit is not yet stalled, and one at or past
  // the horizon is too old to be flagged and keeps its plain label.
  if (out.waited_s > ISI_STALL_SECONDS && out.waited_s < ISI_STALL_HORIZON) {
    out.stalled = true;
    // Whole minutes, rounded down but at least 1: a wait of 150 seconds gives 150 / 60 = 2.
    out.label = util::replace_all(app.i18n.t("pipeline_no_isi_after"), "{m}",
                                  std::to_string(std::max<int64_t>(1, out.waited_s / 60)));
  }
  return out;
}

// The first failed "hmi_copy" artifact alone decides the answer. The folder is resolved and probed
// only once such a failure is found, so other jobs cost no probe.
std::optional<Json> publish_blocked_info(core::App& app, const Json& job, const Json& artifacts) {
  for (const auto& a : artifacts) {
    if (util::get_text(a, "role") != "hmi_copy" || status_of(a) != "failed") continue;
    std::string error = util::get_text(a, "error");
    // The code is the error text before the first "|": "no_folder|text" gives "no_folder". Without
    // a "|" the whole text is the code, and an empty one becomes "unknown".
    std::string code = error.substr(0, error.find('|'));
    if (code.empty()) code = "unknown";
    std::string folder = jobs::isi_printer_folder_for_job(app, job);
    bool reachable = net::publish_folder_reachable(app, folder);
    return Json{{"folder", folder}, {"code", code}, {"reachable", reachable}};
  }
  return std::nullopt;
}

Json summarize_pipeline(core::App& app, const Json& job, const Json& artifacts) {
  return summarize_pipeline(app, job, artifacts, util::now_epoch());
}

// Optional keys are left out rather than set to null, so readers must allow for `stalled`,
// `waited_s` and `publish_blocked` being absent.
Json summarize_pipeline(core::App& app, const Json& job, const Json& artifacts, double now_epoch) {
  PipelineSummary s = pipeline_summary_of(app, job, artifacts, now_epoch);
  Json out = Json::object();
  out["state"] = std::move(s.state);
  out["label"] = std::move(s.label);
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
  const auto t = [&app](const char* key) { return app.i18n.t(key); };
  // Adoption is tested before everything else, so an adopted job's status, artifacts and age play
  // no part in its summary.
  if (int_of(util::get_or(job, "adopted")) != 0) {
    bool replaced = util::get_text(job, "adopted_state") == "replaced";
    return short_form("adopted", t(replaced ? "pipeline_adopted_replaced" : "pipeline_adopted"), 1);
  }
  const bool job_failed = util::get_text(job, "status") == "failed";
  const bool job_parsed = int_of(util::get_or(job, "isi_parsed")) == 1;
  const size_t total = artifacts.is_array() ? artifacts.size() : 0;
  // Without artifacts the job's own columns decide: failed wins over parsed, and a job that is
  // neither is taken as sent and can stall by its timestamp.
  if (total == 0) {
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

  std::map<std::string, std::vector<std::string>> by_role;
  int64_t hmi_copied = 0, isi_done = 0;
  for (const auto& a : artifacts) {
    std::string role = util::get_text(a, "role");
    std::string status = status_of(a);
    if (role == "hmi_copy" && status == "copied") ++hmi_copied;
    // An "isi" artifact counts as done when "copied" as well as when "parsed", matching the test
    // for the parsed state below.
    if (role == "isi" && (status == "parsed" || status == "copied")) ++isi_done;
    by_role[role].push_back(std::move(status));
  }
  const auto all_role = [&by_role](const char* role, std::initializer_list<const char*> allowed) {
    auto it = by_role.find(role);
    // A role with no artifacts must fail here, because std::all_of is true for an empty range and
    // would make a job without copies "ready".
    if (it == by_role.end() || it->second.empty()) return false;
    return std::all_of(it->second.begin(), it->second.end(), [&](const std::string& s) {
      return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return s == a; });
    });
  };
  const auto some_isi_arrived = [&by_role] {
    auto it = by_role.find("isi");
    if (it == by_role.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [](const std::string& s) { return s == "found" || s == "parsed" || s == "copied"; });
  };

  std::string state, label;
  // After failure the furthest stage is tested first, so the order of these branches matters. With
  // "hmi_copy" at copied and failed and each "isi" parsed, the job is "parsed", not "ready"; with
  // "isi" at parsed and found it is "ripping", unless the job's own `isi_parsed` is 1.
  if (job_failed) {
    state = "failed", label = t("status_failed");
  } else if (all_role("hmi_copy", {"copied"})) {
    state = "ready", label = t("pipeline_ready_in_hmi");
  } else if (all_role("isi", {"parsed", "copied"}) || job_parsed) {
    state = "parsed", label = t("dash_isi_parsed");
  } else if (some_isi_arrived()) {
    state = "ripping", label = t("pipeline_isi_arriving");
  } else if (all_role("onyx_pdf", {"sent"})) {
    state = "sent", label = t("dash_sent_to_onyx");
  } else if (all_role("source_pdf", {"ready"})) {
    state = "prepared", label = t("pipeline_prepared");
  } else {
    state = "pending", label = t("pipeline_pending");
  }

  // The label is passed as a copy and may come back replaced by the stall text, so from here on
  // `s.label` is the one to use.
  StallFields s = pipeline_stall_fields(app, job, state, label, now_epoch);
  std::optional<Json> blocked;
  // Parsed is the one state in which a failed copy marks the job as stalled; `waited_s` stays 0
  // then, as it is measured for "sent" only.
  if (state == "parsed") {
    blocked = publish_blocked_info(app, job, artifacts);
    if (blocked) {
      s.stalled = true;
      // The most specific reason wins: no folder set for the category, then a known folder that
      // cannot be reached, else a plain wait for the copy.
      if ((*blocked)["code"] == "no_folder")
        s.label = jobs::no_part_folder_message(app, util::get_text(job, "category"));
      else if (!(*blocked)["folder"].get<std::string>().empty() && !(*blocked)["reachable"].get<bool>())
        s.label = t("pipeline_printer_folder_unreachable");
      else
        s.label = t("pipeline_waiting_to_copy");
    }
  }
  PipelineSummary out;
  // `state` is moved from here, so every test on it has to come before.
  out.state = std::move(state);
  out.label = std::move(s.label);
  out.stalled = s.stalled;
  out.waited_s = s.waited_s;
  out.artifacts_total = static_cast<int64_t>(total);
  out.hmi_copied = hmi_copied;
  out.isi_parsed = isi_done;
  out.publish_blocked = std::move(blocked);
  return out;
}

bool rip_in_flight(const Json& job, const Json& pipeline) { return rip_in_flight(job, pipeline, util::now_epoch()); }

// Works from the JSON of summarize_pipeline, where a missing `stalled` reads as false. A parsed
// job whose copy is blocked is stalled and so not in flight.
bool rip_in_flight(const Json& job, const Json& pipeline, double now_epoch) {
  std::string state = util::get_text(pipeline, "state");
  if (state != "sent" && state != "ripping" && state != "parsed") return false;
  if (util::truthy(util::get_or(pipeline, "stalled", false))) return false;
  auto sent = job_time(job);
  // Without a readable time the age is unknown, and the job is not held to be in flight.
  if (!sent) return false;
  return now_epoch - *sent < static_cast<double>(ISI_STALL_HORIZON);
}

}  // namespace tollmark::db
