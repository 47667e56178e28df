#pragma once
// A served app with the queue switched on, one pinned art folder and two presets, and helpers that
// seed queue items and jobs directly.
#include <filesystem>
#include <string>

#include "jobs/jobs_fixture.hpp"
#include "support/multipart_client.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {

class QueueTest : public JobsRouteTest {
 protected:
  void SetUp() override {
    JobsRouteTest::SetUp();
    app().shipped_build = false;
    app().settings.set("dev_features", Json::array({"queue"}));
    app().settings.set("art_folders", Json::array({art_.path().string()}));
    app().settings.set("presets", Json::array({
                                      Json{{"id", "p1"}, {"name", "Mugs 720"}, {"assigned_categories", {"Mugs"}}},
                                      Json{{"id", "p2"}, {"name", "Caps"}, {"assigned_categories", {"Caps", "Hats"}}},
                                  }));
    serve();
  }

  // A queue item row; `fields` override the defaults. Returns its id.
  int64_t item(const Json& fields) {
    Json row{{"queue_date", "2026-03-02"}, {"filename", "a.pdf"}, {"source_path", ""}, {"preset_id", ""},
             {"created_at", "2026-03-01 09:00:00"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    insert_row("queue_items", row);
    auto conn = db::get_db(app());
    return conn.scalar("SELECT MAX(id) FROM queue_items")->get<int64_t>();
  }

  Json item_row(int64_t id) {
    auto conn = db::get_db(app());
    return conn.query_one("SELECT * FROM queue_items WHERE id = ?", {id}).value_or(Json());
  }

  // A PDF file in the art folder (or `dir`); returns its path text.
  std::string art_file(const std::string& name, const std::filesystem::path& dir = {}) {
    const auto p = (dir.empty() ? art_.path() : dir) / name;
    std::filesystem::create_directories(p.parent_path());
    return write_file(p, "%PDF-1.4\n%test\n").string();
  }

  TempDir art_;
};

}  // namespace tollmark::test
