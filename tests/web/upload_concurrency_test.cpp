// Uploads that arrive together: POST /api/process from many real clients on loopback. The program's
// own writers of job rows take turns, so none of them loses to another (no 503 "could not be
// recorded"), however long one of them holds the database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/job_rows.hpp"
#include "db/schema.hpp"
#include "rip/submit/send_rows.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/eventually.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "support/temp_dir.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

class UploadConcurrency : public ::testing::Test {
 protected:
  TestApp t;
  fs::path hot;
  std::string pdf;

  void SetUp() override {
    hot = t.base_dir() / "rip" / "Mugs_998";
    fs::create_directories(hot);
    web::load_translations(t.app());
    mark_setup_done(t.app());
    db::init_db(t.app());
    t.app().settings.set_path(t.base_dir() / "tollmark_config.json");
    t.app().settings.update([&](Json& d) {
      d["onyx_root"] = (t.base_dir() / "rip").string();
      d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"},
                                       {"folder", hot.string()}, {"assigned_categories", Json::array({"Mugs"})}}});
      d["media_printer_folders"] = Json{{"Mugs", (t.base_dir() / "printer").string()}};
    });
    t.app().service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
    PageDef page;
    page.media = Rect{0, 0, 288, 144};
    page.content = fill_rect_gray(10, 10, 100, 100);
    one_page_pdf(t.base_dir() / "src.pdf", page);
    pdf = *test::read_file(t.base_dir() / "src.pdf");
    t.start();
  }
  // New bytes of the same PDF for every upload.
  JsonReply upload(int n) {
    return post_multipart(t, "/api/process", {{"file", "art.pdf", pdf + "%" + std::to_string(n) + "\n"}},
                          {{"preset_id", "p1"}});
  }
  size_t rows(const char* status) {
    return db::get_db(t.app()).query("SELECT id FROM jobs WHERE status = ?", {status}).size();
  }
};

// One completion holds the job database; the uploads that come meanwhile wait for their turn
// (the database is let go once one of them is seen waiting) instead of being refused.
TEST_F(UploadConcurrency, AWriterHoldingTheDatabaseMakesNoOtherUploadFail) {
  auto rows_service = t.app().service<rip::SendRows>();
  std::atomic<bool> holding{false};
  std::atomic<bool> met_the_lock{false};
  std::atomic<int> finishes{0};
  rows_service->finish = [&](const Json& entry) {
    if (finishes++ == 0) {
      auto conn = t.app().db.connect();
      core::Transaction tx(conn);
      conn.execute("UPDATE jobs SET error_message = error_message WHERE id = ?", {util::get_text(entry, "id")});
      holding = true;
      met_the_lock = eventually([&] { return rows_service->waiting.load() > 0; }, 30.0);
      tx.commit();
    }
    db::db_finish_sent_job(t.app(), entry);
  };
  std::thread first([&] { EXPECT_EQ(upload(0).status, 200); });
  ASSERT_TRUE(eventually([&] { return holding.load(); }, 30.0));
  std::vector<std::thread> others;
  std::vector<int> statuses(4, 0);
  for (int i = 0; i < 4; ++i) others.emplace_back([&, i] { statuses[static_cast<size_t>(i)] = upload(i + 1).status; });
  for (auto& th : others) th.join();
  first.join();
  EXPECT_TRUE(met_the_lock) << "no other upload's row write waited for the held database";
  EXPECT_EQ(statuses, std::vector<int>(4, 200));
  EXPECT_EQ(rows("ok"), 5u);
}

// Real clients at once: uploads beside job lists and settings saves; no answer is a 5xx and every
// upload has its row.
TEST_F(UploadConcurrency, SixtyFourClientsSeeNoServerError) {
  constexpr int CLIENTS = 64;
  constexpr int ROUNDS = 2;
  std::mutex mu;
  std::map<int, int> statuses;  // status -> count
  std::atomic<int> uploads{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < ROUNDS; ++i) {
        int status = 0;
        switch ((c + i) % 4) {
          case 1:
            status = call_json(t, "GET", "/api/jobs?limit=100").status;
            break;
          case 3:
            status = call_json(t, "PUT", "/api/settings", "{\"alert_volume\": " + std::to_string(c) + "}").status;
            break;
          default:
            status = upload(c * ROUNDS + i).status;
            ++uploads;
        }
        std::lock_guard lk(mu);
        ++statuses[status];
      }
    });
  for (auto& th : clients) th.join();
  EXPECT_EQ(statuses, (std::map<int, int>{{200, CLIENTS * ROUNDS}}));
  EXPECT_EQ(rows("ok"), static_cast<size_t>(uploads.load()));
}

}  // namespace
}  // namespace tollmark::test
