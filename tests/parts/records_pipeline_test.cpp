/*
 * Checks how a job and its artifacts become one pipeline record: state, label, waiting time,
 * counts and, for a failed copy to the printer, the reason. The clock is passed in as a fixed now_
 * and jobs are dated back from it, so ages are exact to the second. The last test turns to
 * rip_in_flight, which takes such a record together with the job's timestamp and applies the same
 * one-day limit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "db/records_fixture.hpp"
#include "parts/pipeline_summary.hpp"
#include "support/temp_dir.hpp"
#include "util/time.hpp"

namespace tollmark::parts {
namespace {

using test::RecordsTest;

class Pipeline : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // Only these two texts have placeholders to fill, and tests expect them in full; the other
    // labels are expected as their keys.
    app().i18n.translations["en"] = Json{{"pipeline_no_isi_after", "No ripped file after {m} min"},
                                         {"err_part_no_printer_folder", "{part} has no printer folder"}};
  }
  const double now_ = util::parse_local("2026-03-01 12:00:00").value();
  // Dates the job the given seconds before now_; a negative value puts it in the future. Members
  // of extra replace the defaults, as with a status of failed.
  Json job_sent_ago(double seconds, Json extra = Json::object()) {
    Json job{{"id", "j"}, {"status", "ok"}, {"isi_parsed", 0}, {"adopted", 0},
             {"timestamp", util::format_local(now_ - seconds)}, {"category", "Mugs"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) job[it.key()] = it.value();
    return job;
  }
};

Json arts(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  // The error starts out empty; tests of blocked copies set it afterwards by index, so the order
  // of the list matters to them.
  for (const auto& [role, status] : list) out.push_back(Json{{"role", role}, {"status", status}, {"error", ""}});
  return out;
}

TEST_F(Pipeline, StatesFromArtifactSets) {
  struct Case {
    const char* name;
    Json job_extra;
    Json artifacts;
    const char* state;
    const char* label;
    bool stalled;
  };
  // The rows fix which state wins. Adopted comes before everything, failed before ready, and a
  // copied hmi_copy gives ready even while an isi is only found. A set isi_parsed on the job gives
  // parsed although its isi is pending. Sent needs every onyx_pdf sent: one sent and one pending
  // fall back to prepared.
  const std::vector<Case> cases = {
      {"adopted ignores artifacts", {{"adopted", 1}}, arts({{"hmi_copy", "copied"}}), "adopted", "pipeline_adopted", false},
      {"adopted replaced", {{"adopted", 1}, {"adopted_state", "replaced"}}, Json::array(), "adopted",
       "pipeline_adopted_replaced", false},
      {"failed without artifacts", {{"status", "failed"}}, Json::array(), "failed", "status_failed", false},
      {"parsed without artifacts", {{"isi_parsed", 1}}, Json::array(), "parsed", "dash_isi_parsed", false},
      {"failed beats ready", {{"status", "failed"}}, arts({{"hmi_copy", "copied"}}), "failed", "status_failed", false},
      {"ready while an isi is found", {}, arts({{"isi", "found"}, {"hmi_copy", "copied"}}), "ready",
       "pipeline_ready_in_hmi", false},
      {"parsed by artifacts", {}, arts({{"isi", "parsed"}, {"isi", "copied"}, {"hmi_copy", "pending"}}), "parsed",
       "dash_isi_parsed", false},
      {"parsed by job column", {{"isi_parsed", 1}}, arts({{"isi", "pending"}}), "parsed", "dash_isi_parsed", false},
      {"ripping", {}, arts({{"isi", "found"}, {"isi", "pending"}, {"hmi_copy", "failed"}}), "ripping",
       "pipeline_isi_arriving", false},
      {"sent with no isi rows", {}, arts({{"source_pdf", "ready"}, {"onyx_pdf", "sent"}}), "sent", "dash_sent_to_onyx",
       false},
      {"mixed onyx falls to prepared", {}, arts({{"source_pdf", "ready"}, {"onyx_pdf", "sent"}, {"onyx_pdf", "pending"}}),
       "prepared", "pipeline_prepared", false},
      {"pending", {}, arts({{"onyx_pdf", "pending"}}), "pending", "pipeline_pending", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At 60 seconds old no job here is late, so stalled stays false throughout.
    Json p = summarize_pipeline(app(), job_sent_ago(60, c.job_extra), c.artifacts, now_);
    EXPECT_EQ(p["state"], c.state);
    EXPECT_EQ(p["label"], c.label);
    // Adopted records carry no stalled member, nor do failed ones without artifacts, so a missing
    // one reads as false.
    EXPECT_EQ(util::truthy(util::get_or(p, "stalled", false)), c.stalled);
  }
  Json adopted = summarize_pipeline(app(), job_sent_ago(60, {{"adopted", 1}}), Json::array(), now_);
  // An adopted job reports isi_parsed as 1 though it has no artifacts and its own column is 0.
  EXPECT_EQ(adopted, (Json{{"state", "adopted"}, {"label", "pipeline_adopted"}, {"artifacts_total", 0},
                           {"hmi_copied", 0}, {"isi_parsed", 1}}));
  Json full = summarize_pipeline(app(), job_sent_ago(60), arts({{"isi", "parsed"}, {"isi", "copied"}, {"hmi_copy", "copied"}}), now_);
  EXPECT_EQ(full["artifacts_total"], 3);
  EXPECT_EQ(full["hmi_copied"], 1);
  // Both parsed and copied isi rows count as parsed, which gives 2 here.
  EXPECT_EQ(full["isi_parsed"], 2);
  EXPECT_FALSE(full.contains("publish_blocked"));
}

// The record's text, members in order, for each of its forms (replies carry it as it stands).
TEST_F(Pipeline, RecordTextPerForm) {
  struct Case {
    const char* name;
    Json job;
    Json artifacts;
    const char* text;
  };
  // The error text is a code, a bar and a detail; the record takes the part before the bar as its
  // code.
  const Json blocked = [] {
    Json a = arts({{"isi", "parsed"}, {"hmi_copy", "failed"}});
    a[1]["error"] = "no_folder|Mugs";
    return a;
  }();
  for (const Case& c : std::vector<Case>{
           {"adopted", job_sent_ago(60, {{"adopted", 1}}), Json::array(),
            R"({"state":"adopted","label":"pipeline_adopted","artifacts_total":0,"hmi_copied":0,"isi_parsed":1})"},
           {"failed, no artifacts", job_sent_ago(60, {{"status", "failed"}}), Json::array(),
            R"({"state":"failed","label":"status_failed","artifacts_total":0,"hmi_copied":0,"isi_parsed":0})"},
           {"sent, no artifacts", job_sent_ago(600), Json::array(),
            R"({"state":"sent","label":"No ripped file after 10 min","stalled":true,"waited_s":600,)"
            R"("artifacts_total":0,"hmi_copied":0,"isi_parsed":0})"},
           {"ready", job_sent_ago(60), arts({{"isi", "parsed"}, {"hmi_copy", "copied"}}),
            R"({"state":"ready","label":"pipeline_ready_in_hmi","stalled":false,"waited_s":0,)"
            R"("artifacts_total":2,"hmi_copied":1,"isi_parsed":1})"},
           {"blocked", job_sent_ago(60), blocked,
            R"({"state":"parsed","label":"Mugs has no printer folder","stalled":true,"waited_s":0,)"
            R"("artifacts_total":2,"hmi_copied":0,"isi_parsed":1,)"
            R"("publish_blocked":{"folder":"","code":"no_folder","reachable":false}})"}}) {
    SCOPED_TRACE(c.name);
    // Comparing the dumped text also catches a changed member order or a number turned into text.
    // The ready and blocked records hold waited_s 0 although their jobs are 60 seconds old, while
    // the sent one holds its 600.
    EXPECT_EQ(summarize_pipeline(app(), c.job, c.artifacts, now_).dump(), c.text);
    // The two functions have to agree on the label, so a change to one must reach the other.
    EXPECT_EQ(pipeline_summary_of(app(), c.job, c.artifacts, now_).label,
              summarize_pipeline(app(), c.job, c.artifacts, now_)["label"]);
  }
}

TEST_F(Pipeline, StallBoundaries) {
  struct Case {
    double ago;
    bool stalled;
    int64_t waited;
    const char* label;
  };
  // A sent job is stalled after more than 300 seconds and before 86400: 300 is still in time, 301
  // is late, and at a full day the warning ends. Minutes are rounded down, so 86399 seconds read
  // as 1439. A job dated ahead has waited 0 seconds, not a negative time.
  for (const Case& c : std::vector<Case>{{600, true, 600, "No ripped file after 10 min"},
                                         {300, false, 300, "dash_sent_to_onyx"},
                                         {301, true, 301, "No ripped file after 5 min"},
                                         {86399, true, 86399, "No ripped file after 1439 min"},
                                         {86400, false, 86400, "dash_sent_to_onyx"},
                                         {-500, false, 0, "dash_sent_to_onyx"}}) {
    SCOPED_TRACE(c.ago);
    Json p = summarize_pipeline(app(), job_sent_ago(c.ago), Json::array(), now_);
    EXPECT_EQ(p["state"], "sent");
    EXPECT_EQ(p["stalled"], c.stalled);
    EXPECT_EQ(p["waited_s"], c.waited);
    EXPECT_EQ(p["label"], c.label);
  }
  // A timestamp that cannot be parsed gives no wait and no stall, rather than an error.
  Json bad = job_sent_ago(0, {{"timestamp", "yesterday"}});
  Json p = summarize_pipeline(app(), bad, Json::array(), now_);
  EXPECT_EQ(p["waited_s"], 0);
  EXPECT_FALSE(p["stalled"].get<bool>());
}

TEST_F(Pipeline, PublishBlockedReasons) {
  test::TempDir dir;
  auto failed_copy = [](const char* error) {
    Json a = arts({{"isi", "parsed"}, {"hmi_copy", "failed"}, {"hmi_copy", "failed"}});
    a[1]["error"] = error;
    // The second failure has an error of its own, which shows that the first failed copy gives the
    // reason, even when its text is empty.
    a[2]["error"] = "second|x";
    return a;
  };
  Json p = summarize_pipeline(app(), job_sent_ago(60), failed_copy("no_folder|Mugs"), now_);
  EXPECT_TRUE(p["stalled"].get<bool>());
  EXPECT_EQ(p["label"], "Mugs has no printer folder");
  // With no folder set for the part, the folder is empty and counts as not reachable.
  EXPECT_EQ(p["publish_blocked"], (Json{{"folder", ""}, {"code", "no_folder"}, {"reachable", false}}));

  app().settings.set("media_printer_folders", Json{{"Mugs", "//printer-pc/Mugs"}});
  p = summarize_pipeline(app(), job_sent_ago(60), failed_copy(""), now_);
  // An empty error has no code to take, so the code becomes unknown.
  EXPECT_EQ(p["publish_blocked"]["code"], "unknown");
  EXPECT_FALSE(p["publish_blocked"]["reachable"].get<bool>());
  EXPECT_EQ(p["label"], "pipeline_printer_folder_unreachable");

  // This folder exists, so the same failed copy now reads as waiting to be copied instead of
  // unreachable, and the code still tells why the last try failed.
  app().settings.set("media_printer_folders", Json{{"Mugs", dir.path().string()}});
  p = summarize_pipeline(app(), job_sent_ago(60), failed_copy("share_denied|Access denied"), now_);
  EXPECT_EQ(p["publish_blocked"]["code"], "share_denied");
  EXPECT_TRUE(p["publish_blocked"]["reachable"].get<bool>());
  EXPECT_EQ(p["label"], "pipeline_waiting_to_copy");

  // The isi is only found, so the job is not parsed yet and a failed copy does not count as
  // blocking.
  p = summarize_pipeline(app(), job_sent_ago(60), arts({{"isi", "found"}, {"hmi_copy", "failed"}}), now_);
  EXPECT_FALSE(p.contains("publish_blocked"));
}

TEST_F(Pipeline, RipInFlight) {
  struct Case {
    const char* name;
    Json pipeline;
    double ago;
    bool in_flight;
  };
  // In flight means sent, ripping or parsed, not stalled, and less than a day old. A job an hour
  // ahead still counts, so clocks that differ do not end it.
  const std::vector<Case> cases = {
      {"sent", {{"state", "sent"}, {"stalled", false}}, 60, true},
      {"ripping", {{"state", "ripping"}, {"stalled", false}}, 60, true},
      {"parsed", {{"state", "parsed"}, {"stalled", false}}, 60, true},
      {"ahead", {{"state", "sent"}, {"stalled", false}}, -3600, true},
      {"stalled", {{"state", "sent"}, {"stalled", true}}, 60, false},
      {"too old", {{"state", "ripping"}, {"stalled", false}}, 86400, false},
      {"ready", {{"state", "ready"}}, 60, false},
      {"prepared", {{"state", "prepared"}}, 60, false},
      {"pending", {{"state", "pending"}}, 60, false},
      {"failed", {{"state", "failed"}}, 60, false},
      {"adopted", {{"state", "adopted"}}, 60, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rip_in_flight(job_sent_ago(c.ago), c.pipeline, now_), c.in_flight);
  }
  // Without a readable timestamp the age is unknown and the job is not in flight, even though its
  // state alone would allow it.
  EXPECT_FALSE(rip_in_flight(job_sent_ago(0, {{"timestamp", "garbled"}}), Json{{"state", "sent"}}, now_));
}

}  // namespace
}  // namespace tollmark::parts
