/*
 * Feeds parsed ISI headers to db_update_isi and checks the figures left in the job row. For a
 * single-page job a header replaces the figures; for a split job the pages add up until the
 * expected number has arrived, and only then is the job marked parsed. The remaining tests cover
 * repeated, unnumbered and concurrent pages, and the difference between failures that are logged
 * and those thrown back to the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/connection.hpp"
#include "db/isi_results.hpp"
#include "db/records_fixture.hpp"
#include "isi/ink_correction.hpp"
#include "support/log_capture.hpp"

namespace tollmark::db {
namespace {

using test::RecordsTest;

// Builds a parsed header. With white at 0 the key is left out altogether, which lets the tests
// tell an absent white from a reported one.
Json header(double black, double white, const std::string& image = "Card") {
  Json ink = Json::object();
  ink["black"] = black;
  if (white > 0) ink["white"] = white;
  ink["total"] = black + white;
  return Json{{"image_name", image}, {"media_name", "Mug"}, {"hdpi", 720.0}, {"vdpi", 600.0},
              {"hdots", 100},       {"vdots", 50},         {"preview_size", 0}, {"colormap", Json::array()},
              {"ink_usage_ml", ink}, {"max_drop_sizes", {{"black", 1}}}};
}

class IsiResults : public RecordsTest {
 protected:
  // Expected values come from the same correction function and settings, so the tests check
  // storing and adding up, not the formula itself. An ink without a corrected figure counts as 0.
  double corrected(const Json& isi, const std::string& key) {
    Json c = isi::compute_corrected_ink(isi["ink_usage_ml"], isi["max_drop_sizes"], app().settings);
    return c.contains(key) ? c[key].get<double>() : 0.0;
  }
};

TEST_F(IsiResults, OnePageReplacesFigures) {
  // Seeded with old figures that the header does not mention: white must fall to 0, while light
  // cyan keeps its 4.0 until a header names it.
  insert_job({{"id", "one"}, {"ink_white_ml", 9.0}, {"ink_light_cyan_ml", 4.0}});
  Json isi = header(1.5, 0);
  db_update_isi(app(), "one", isi);
  Json row = job_row("one");
  EXPECT_EQ(row["isi_parsed"], 1);
  EXPECT_EQ(row["isi_path"], "");
  EXPECT_EQ(row["isi_image_name"], "Card");
  EXPECT_EQ(row["isi_hdots"], 100);
  EXPECT_DOUBLE_EQ(row["ink_black_ml"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(row["ink_white_ml"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(row["ink_light_cyan_ml"].get<double>(), 4.0);
  EXPECT_DOUBLE_EQ(row["ink_black_corrected"].get<double>(), corrected(isi, "black"));
  EXPECT_EQ(row["max_drop_sizes"], R"({"black": 1})");

  isi["ink_usage_ml"]["light_cyan"] = 0.25;
  db_update_isi(app(), "one", isi, std::string("/hmi/Mugs/Card.isi"));
  row = job_row("one");
  EXPECT_DOUBLE_EQ(row["ink_light_cyan_ml"].get<double>(), 0.25);
  EXPECT_EQ(row["isi_path"], "/hmi/Mugs/Card.isi");
}

TEST_F(IsiResults, SplitPagesAddUpAndRepeatsDoNotCountTwice) {
  insert_job({{"id", "s"}, {"split_page_count", 3}});
  db_update_isi(app(), "s", header(1.0, 0.5), std::string("/o/S_pg1.isi"), true, 1);
  db_update_isi(app(), "s", header(2.0, 0), std::string("/o/S_pg2.isi"), true, 2);
  Json row = job_row("s");
  EXPECT_EQ(row["split_isi_received"], 2);
  EXPECT_EQ(row["isi_parsed"], 0);
  EXPECT_DOUBLE_EQ(row["ink_black_ml"].get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(row["ink_white_ml"].get<double>(), 0.5);

  test::LogCapture logs;
  // The same path as before is taken as a repeat and skipped, so neither the count nor the ink
  // moves.
  db_update_isi(app(), "s", header(2.0, 0), std::string("/o/S_pg2.isi"), true, 2);
  EXPECT_TRUE(logs.contains("db_update_isi: skipping duplicate ISI /o/S_pg2.isi for job s"));
  EXPECT_EQ(job_row("s")["split_isi_received"], 2);

  // Page 2 ripped again under a new name replaces its share.
  db_update_isi(app(), "s", header(4.0, 0), std::string("/o/S_pg2-1.isi"), true, 2);
  row = job_row("s");
  EXPECT_EQ(row["split_isi_received"], 2);
  // Page 1 gives 1.0 and the new page 2 gives 4.0; the earlier 2.0 is gone and the count stays at
  // 2.
  EXPECT_DOUBLE_EQ(row["ink_black_ml"].get<double>(), 5.0);
  EXPECT_EQ(json_list(row["split_isi_paths"]), Json::array({"/o/S_pg1.isi", "/o/S_pg2-1.isi"}));

  db_update_isi(app(), "s", header(1.0, 0, "Last"), std::string("/o/S_pg3.isi"), true, 3);
  row = job_row("s");
  // The third of three pages completes the job, which then shows the path and image name of that
  // last page.
  EXPECT_EQ(row["isi_parsed"], 1);
  EXPECT_EQ(row["split_isi_received"], 3);
  EXPECT_EQ(row["isi_path"], "/o/S_pg3.isi");
  EXPECT_EQ(row["isi_image_name"], "Last");
  EXPECT_DOUBLE_EQ(row["ink_black_ml"].get<double>(), 6.0);
  // The correction is applied page by page and then summed; the tolerance absorbs rounding from a
  // different order of additions.
  EXPECT_NEAR(row["ink_total_corrected"].get<double>(),
              corrected(header(1.0, 0.5), "total") + corrected(header(4.0, 0), "total") +
                  corrected(header(1.0, 0), "total"),
              1e-9);
}

TEST_F(IsiResults, SplitPagesWithoutPathOrPageNumber) {
  // The unreadable path list must be treated as empty, not stop the update.
  insert_job({{"id", "n"}, {"split_page_count", 2}, {"split_isi_paths", "not json"}, {"split_isi_received", 0}});
  // Without a number the page takes the first free place, here 1, which is why the next call,
  // naming page 1, replaces it instead of adding to it.
  db_update_isi(app(), "n", header(1.0, 0), std::nullopt, true);
  db_update_isi(app(), "n", header(1.0, 0), std::nullopt, true, 1);  // page 1 again: replaces
  Json row = job_row("n");
  EXPECT_EQ(row["split_isi_received"], 1);
  EXPECT_DOUBLE_EQ(row["ink_black_ml"].get<double>(), 1.0);
  EXPECT_EQ(row["split_isi_paths"], R"([""])");
  db_update_isi(app(), "n", header(1.0, 0), std::nullopt, true);
  // Both places are filled, so this one changes nothing and black stays at 2.0.
  db_update_isi(app(), "n", header(1.0, 0), std::nullopt, true);  // no page left
  row = job_row("n");
  EXPECT_EQ(row["split_isi_received"], 2);
  EXPECT_EQ(row["isi_parsed"], 1);
  EXPECT_DOUBLE_EQ(row["ink_black_ml"].get<double>(), 2.0);

  // With an expected count of 0, the first page already completes the job.
  insert_job({{"id", "zero"}, {"split_page_count", 0}});
  db_update_isi(app(), "zero", header(1.0, 0), std::string("/o/Z.isi"), true, 1);
  EXPECT_EQ(job_row("zero")["isi_parsed"], 1);
}

TEST_F(IsiResults, FailuresAreLoggedAndWriteNothing) {
  test::LogCapture logs;
  db_update_isi(app(), "ghost", header(1.0, 0), std::string("/o/G.isi"), true, 1);
  EXPECT_TRUE(logs.contains("db_update_isi accumulate: job ghost not found"));

  insert_job({{"id", "bad"}});
  Json isi = header(1.0, 0);
  // Text where a number belongs makes the update fail; the failure is logged and the row stays
  // unparsed.
  isi["hdpi"] = "wide";
  db_update_isi(app(), "bad", isi);
  EXPECT_TRUE(logs.contains("DB update ISI failed for job bad: "));
  EXPECT_EQ(job_row("bad")["isi_parsed"], 0);
}

// A page whose results the database does not take (its disk turned read-only from some change of
// the write on) is thrown back to its caller, which reads the page again: never left as if it
// were written, with the job's ink short of the page for good.
TEST_F(IsiResults, APageTheDatabaseDidNotTakeIsThrownBack) {
  insert_job({{"id", "ro"}, {"split_page_count", 2}});
  // Writes page 1 while the given database change and those after it are refused with EROFS; 0
  // refuses none. Returns whether the write threw and how many changes were attempted.
  const auto write_page = [&](int refuse_from) {
    std::atomic<int> changes{0};
    ta_.faults().before_database_change([&](platform::DatabaseChange) {
      const int n = ++changes;
      return refuse_from && n >= refuse_from ? EROFS : 0;
    });
    bool thrown = false;
    try {
      db_update_isi(app(), "ro", header(1.0, 0), std::string("/o/RO_pg1.isi"), true, 1);
    } catch (const core::DbError&) {
      thrown = true;
    }
    // The hook refers to the local counter, so it must be gone before this returns; it would also
    // refuse the changes take_back makes.
    ta_.faults().before_database_change(nullptr);
    return std::make_pair(thrown, changes.load());
  };
  // A page written is taken back, so that the next write is the page's first again.
  const auto take_back = [&] {
    // The page's ink row and its path both have to go, or the next write would meet traces of this
    // one and not count as a first.
    auto conn = db::get_db(app());
    conn.execute("DELETE FROM job_page_ink WHERE job_id = 'ro'");
    conn.execute("UPDATE jobs SET split_isi_received = 0, split_isi_paths = NULL, ink_black_ml = 0 WHERE id = 'ro'");
  };
  // Written once without a fault (then taken back), to count its changes.
  const int made = write_page(0).second;
  ASSERT_GT(made, 0);
  take_back();
  // Moves the refusal through the write one change at a time. At each point exactly one must hold:
  // the caller got an error, or the row counts the page. Both would make a repeat of a page
  // already counted, neither would lose it.
  for (int k = 1; k <= made; ++k) {
    const bool thrown = write_page(k).first;
    const Json row = job_row("ro");
    const bool taken = row["split_isi_received"] == 1;
    EXPECT_TRUE(thrown != taken) << "refused from change " << k << " of " << made << ": thrown " << thrown << ", "
                                 << row.dump();
    // After a refused write there is nothing to undo.
    if (taken) take_back();
  }
}

TEST_F(IsiResults, ConcurrentPagesAreAllCounted) {
  constexpr int PAGES = 6;
  insert_job({{"id", "c"}, {"split_page_count", PAGES}});
  std::vector<std::thread> threads;
  for (int p = 1; p <= PAGES; ++p)
    threads.emplace_back([this, p] {
      // The pages have their own numbers and paths, so none is a repeat. If adding to the sums
      // were not one step with reading them, simultaneous pages would overwrite each other and the
      // count would end below 6.
      db_update_isi(app(), "c", header(1.0, 0), "/o/C_pg" + std::to_string(p) + ".isi", true, p);
    });
  for (auto& t : threads) t.join();
  Json row = job_row("c");
  EXPECT_EQ(row["split_isi_received"], PAGES);
  EXPECT_EQ(row["isi_parsed"], 1);
  EXPECT_DOUBLE_EQ(row["ink_black_ml"].get<double>(), PAGES * 1.0);
}

}  // namespace
}  // namespace tollmark::db
