/*
 * Checks how a ripped file is tied to a print job by name, time and resolution. Jobs are described
 * as JobRow values, insert_jobs writes them to a fresh database, and find_matching_job is asked
 * for the job of one ripped base name. The first tests pin the pieces used on the way: name
 * normalisation, the candidate names of a row and the reading of its timestamp. The last test
 * covers rows prepared once by fallback_rows, a capped picture of the jobs table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "rip/ripped/isi_match.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"

namespace tollmark::rip {
namespace {

constexpr double REF = 1'900'000'000.0;  // the ripped file's modification time in these cases

// The defaults describe a job that qualifies: sent at REF, status ok, not removed, adopted or
// parsed, and without a token. A case therefore spells out just the fields it is about.
struct JobRow {
  std::string id{};
  std::optional<double> sent_offset_s = 0.0;  // relative to REF; nullopt: empty timestamp
  std::string filename{};
  std::string output_path{};
  std::string split_output_paths{};
  int64_t split_page_count = 1;
  std::string resolution = "720x1440";
  std::string rip_token{};
  std::string status = "ok";
  bool removed = false;
  bool adopted = false;
  bool parsed = false;
};

// Rows go in in the order given, and that order counts: between otherwise equal jobs the row
// inserted first wins. A job that is not removed gets a NULL removed_at, not an empty text.
void insert_jobs(core::App& app, const std::vector<JobRow>& rows) {
  auto conn = db::get_db(app);
  core::Transaction tx(conn);
  for (const auto& r : rows) {
    conn.execute(
        "INSERT INTO jobs (id, timestamp, filename, output_path, split_output_paths, split_page_count, resolution, "
        "rip_token, status, removed_at, adopted, isi_parsed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {r.id, r.sent_offset_s ? util::format_local(REF + *r.sent_offset_s) : std::string(), r.filename,
         r.output_path, r.split_output_paths, r.split_page_count, r.resolution, r.rip_token, r.status,
         r.removed ? core::Value(util::format_local(REF)) : core::Value(), r.adopted ? 1 : 0, r.parsed ? 1 : 0});
  }
  tx.commit();
}

// In the fourth case the signs between the letters are dropped, runs of blanks and underscores
// shrink to one underscore and those at the ends go, which leaves abc_d_1. A hyphen stays, a dot
// turns into an underscore, and a tilde with digits is cut at the very end of the name, so a~12b
// is left whole.
TEST(RippedNameMatch, Normalisation) {
  EXPECT_EQ(norm_filename("My Art (2)"), "my_art_2");
  EXPECT_EQ(norm_filename("my art 2"), "my_art_2");
  EXPECT_EQ(norm_filename("poster.final~3"), "poster_final");
  EXPECT_EQ(norm_filename("  __A&B+C, 'D' #1!@%^__ "), "abc_d_1");
  EXPECT_EQ(norm_filename("ÄRGER-Plan"), "ärger-plan");
  EXPECT_EQ(norm_filename("()[]{}"), "");
  EXPECT_EQ(norm_filename("a~12"), "a");
  EXPECT_EQ(norm_filename("a~12b"), "a~12b");
}

TEST(RippedNameMatch, CandidateNamesAndTimestamps) {
  const Json row = {{"filename", "Poster.PDF"},
                    {"output_path", "C:\\hot\\Poster.pdf"},
                    {"split_output_paths", "[\"/hot/Poster_pg1.pdf\", \"\", \"/hot/Poster_pg1.pdf\"]"}};
  // The file name and the output path both normalise to poster yet stay two entries with their own
  // roles. Of the three split outputs the empty one is skipped and the repeated one counted once,
  // which gives three names in all.
  const auto names = job_candidate_names(row);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].norm, "poster");
  EXPECT_EQ(names[0].role, "job-filename");
  EXPECT_EQ(names[1].role, "output-path");
  EXPECT_EQ(names[2].norm, "poster_pg1");
  EXPECT_EQ(names[2].role, "split-output");
  EXPECT_EQ(job_candidate_names(Json{{"filename", "A.pdf"}, {"split_output_paths", "{}"}}).size(), 1u);
  EXPECT_EQ(job_candidate_names(Json{{"filename", "A.pdf"}, {"split_output_paths", "not json"}}).size(), 1u);

  const auto base = util::parse_local("2026-05-01 10:00:00");
  ASSERT_TRUE(base);
  EXPECT_EQ(job_timestamp_epoch(Json("2026-05-01 10:00:00")), base);
  EXPECT_EQ(job_timestamp_epoch(Json("2026-05-01T10:00:00")), base);
  EXPECT_NEAR(*job_timestamp_epoch(Json("2026-05-01T10:00:00.500000")), *base + 0.5, 1e-6);
  // No value rather than zero: a job whose time cannot be read must not be given a place in the
  // time window.
  EXPECT_FALSE(job_timestamp_epoch(Json("")));
  EXPECT_FALSE(job_timestamp_epoch(Json()));
  EXPECT_FALSE(job_timestamp_epoch(Json("yesterday")));
}

struct MatchCase {
  std::string name{};
  std::vector<JobRow> jobs{};
  std::string base{};
  std::string resolution = "720x1440";
  std::optional<double> mtime = REF;
  std::optional<std::string> expect{};
  int64_t expect_split = 1;
};

// The window around the file's time runs from 21600 seconds before it to 900 after, both ends
// included: a job sent six hours earlier still matches, and with one second more it does not.
TEST(RippedNameMatch, ChoosesTheJob) {
  // Where a preference between two rows is tested, the expected loser is inserted first, so
  // falling back to row order would fail the case. For p_x, job s offers the mere prefix p and job
  // e the exact name, so e wins although s came first. Values are given by position, so a new
  // MatchCase field belongs at the end.
  const std::vector<MatchCase> cases = {
      {"exact file name", {{.id = "a", .filename = "Poster (2).PDF"}}, "poster_2", "720x1440", REF, "a"},
      {"ripped name longer than the output path",
       {{.id = "a", .filename = "x.pdf", .output_path = "C:\\hot\\Poster.pdf"}}, "poster_pg3", "720x1440", REF, "a"},
      {"job name longer", {{.id = "a", .filename = "poster_final.pdf"}}, "poster", "720x1440", REF, "a"},
      {"unrelated name", {{.id = "a", .filename = "mug.pdf"}}, "poster", "720x1440", REF, std::nullopt},
      {"window start included", {{.id = "a", .sent_offset_s = -21600, .filename = "p.pdf"}}, "p", "", REF, "a"},
      {"one second before the window", {{.id = "a", .sent_offset_s = -21601, .filename = "p.pdf"}}, "p", "", REF,
       std::nullopt},
      {"window end included", {{.id = "a", .sent_offset_s = 900, .filename = "p.pdf"}}, "p", "", REF, "a"},
      {"one second after the window", {{.id = "a", .sent_offset_s = 901, .filename = "p.pdf"}}, "p", "", REF,
       std::nullopt},
      {"job without a time", {{.id = "a", .sent_offset_s = std::nullopt, .filename = "p.pdf"}}, "p", "", REF,
       std::nullopt},
      {"rip token in the ripped name", {{.id = "a", .filename = "Poster__TMABCD1234.pdf"}}, "Poster__TMABCD1234",
       "", REF, std::nullopt},
      {"three characters are no token", {{.id = "a", .filename = "poster__tmabc.pdf"}}, "poster__tmabc", "", REF,
       "a"},
      {"job sent with a token", {{.id = "a", .filename = "poster.pdf", .rip_token = "tmabcd1234"}}, "poster", "",
       REF, std::nullopt},
      {"name that normalises to nothing", {{.id = "a", .filename = "poster.pdf"}}, "(__)", "", REF, std::nullopt},
      {"failed, removed, adopted and parsed jobs",
       {{.id = "f", .filename = "p.pdf", .status = "failed"},
        {.id = "r", .filename = "p.pdf", .removed = true},
        {.id = "d", .filename = "p.pdf", .adopted = true},
        {.id = "q", .filename = "p.pdf", .parsed = true}},
       "p", "", REF, std::nullopt},
      {"resolution preference",
       {{.id = "hi", .filename = "p.pdf", .resolution = "1440x1440"}, {.id = "lo", .filename = "p.pdf"}}, "p",
       "720x1440", REF, "lo"},
      {"no equal resolution keeps all; older row wins",
       {{.id = "hi", .filename = "p.pdf", .resolution = "1440x1440"}, {.id = "lo", .filename = "p.pdf"}}, "p", "?",
       REF, "hi"},
      {"exact beats a split-output prefix",
       {{.id = "s", .filename = "z.pdf", .split_output_paths = "[\"/h/p.pdf\"]"}, {.id = "e", .filename = "p_x.pdf"}},
       "p_x", "", REF, "e"},
      {"nearer time wins",
       {{.id = "far", .sent_offset_s = -600, .filename = "p.pdf"}, {.id = "near", .sent_offset_s = -60, .filename = "p.pdf"}},
       "p", "", REF, "near"},
      {"split job answers its page count",
       {{.id = "s", .filename = "poster.pdf", .split_output_paths = "[\"/h/poster_pg1.pdf\", \"/h/poster_pg2.pdf\"]",
         .split_page_count = 4}},
       "poster_pg2", "", REF, "s", 4},
      {"split count 0 answers 1", {{.id = "s", .filename = "poster.pdf", .split_page_count = 0}}, "poster", "", REF,
       "s", 1},
      {"no file time centres on now", {{.id = "a", .sent_offset_s = -21600, .filename = "p.pdf"}}, "p", "",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database of its own for each case: the ids repeat, and a row left over could win the next
    // lookup.
    test::TestApp ta;
    db::init_db(ta.app());
    insert_jobs(ta.app(), c.jobs);
    const NameMatch m = find_matching_job(ta.app(), c.base, c.resolution, c.mtime, true, nullptr);
    EXPECT_EQ(m.job_id, c.expect);
    if (c.expect) {
      EXPECT_EQ(m.split_page_count, c.expect_split);
    }
  }
}

TEST(RippedNameMatch, PreparedRowsAreReadOncePerTickAndCapped) {
  test::TestApp ta;
  db::init_db(ta.app());
  std::vector<JobRow> rows;
  // Job i is sent i seconds before REF, so j0 is the newest and j504 the oldest, all well inside
  // the time window: a miss then comes from the cap of 500, which keeps j0 to j499. The -z ending
  // stops one name from being the start of another, as job-50 would be of job-504.
  for (int i = 0; i < 505; ++i) rows.push_back({.id = "j" + std::to_string(i), .sent_offset_s = -i, .filename = "job-" + std::to_string(i) + "-z.pdf"});
  insert_jobs(ta.app(), rows);
  const FallbackRows prepared = fallback_rows(ta.app());
  ASSERT_EQ(prepared.rows.size(), 500u);
  EXPECT_EQ(prepared.rows.front().id, "j0");
  // The oldest jobs are not looked at.
  EXPECT_FALSE(find_matching_job(ta.app(), "job-504-z", "", REF, false, &prepared).job_id);
  EXPECT_EQ(find_matching_job(ta.app(), "job-499-z", "", REF, false, &prepared).job_id, "j499");
  // A job added after the rows were prepared is seen only with new rows.
  insert_jobs(ta.app(), {{.id = "late", .filename = "late.pdf"}});
  // The late job is sent at REF and its name is equal, so the prepared rows are the one reason for
  // the miss; with a null pointer the lookup reads the table itself.
  EXPECT_FALSE(find_matching_job(ta.app(), "late", "", REF, false, &prepared).job_id);
  EXPECT_EQ(find_matching_job(ta.app(), "late", "", REF, false, nullptr).job_id, "late");
}

}  // namespace
}  // namespace tollmark::rip
