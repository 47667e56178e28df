// Adding items (job and art-file forms), the field-by-field update and the reorder.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/queue/queue_fixture.hpp"

namespace tollmark::jobs {
namespace {

// The tests send a form or update, then read the row straight from the database, because the
// replies carry little of what was stored. Refusals go through a table of cases, and the caller
// then checks that the rows are unchanged.
class QueueEdit : public test::QueueTest {
 protected:
  // A request the route refuses: its status and, when given, its error key.
  struct Refused {
    const char* name;
    Json body;
    int status;
    // A translation key, not the text. Empty means that only the status is checked, as in the rows
    // for values of the wrong type.
    std::string error;
  };
  // Checks replies only and goes on after a failed row, naming it in the output. It does not look
  // at the database, so a caller that needs "nothing was written" has to assert that itself.
  void expect_refused(const std::string& method, const std::string& url, const std::vector<Refused>& cases) {
    for (const auto& c : cases) {
      auto r = call(method, url, c.body);
      EXPECT_EQ(r.status, c.status) << c.name;
      if (!c.error.empty()) {
        EXPECT_EQ(r.body["error"], t(c.error)) << c.name;
      }
    }
  }
};

TEST_F(QueueEdit, AddFromAJobOrAnArtFile) {
  // The preset is found by the job's preset name: "Mugs 720" is the fixture's p1, while the name
  // in j2 matches no preset.
  insert_job({{"id", "j1"}, {"filename", "Mug.pdf"}, {"source_path", "/lib/Mug.pdf"}, {"preset_name", "Mugs 720"},
              {"category", "Mugs"}});
  insert_job({{"id", "j2"}, {"preset_name", "Gone preset"}, {"category", "Tiles"}});
  const std::string art = art_file("sub/Card one.pdf");
  test::TempDir outside;
  const std::string stray = art_file("stray.pdf", outside.path());
  // The link lies inside the art folder but points at the stray file outside it, so a check on the
  // path text alone would let it through.
  std::filesystem::create_symlink(stray, art_.path() / "link.pdf");

  // Rows refused for their place give a valid preset, so the path is the only thing wrong with
  // them. The climbing path starts with the art folder's own text: sub/.. cancels out and the
  // second .. leaves the folder, so it has to be resolved before it is compared.
  expect_refused("POST", "/api/queue", {
      {"unknown job", {{"job_id", " nope "}}, 404, "err_job_not_found"},
      {"no path", Json::object(), 400, "err_file_not_found"},
      {"missing file", {{"path", art_.path().string() + "/none.pdf"}}, 400, "err_file_not_found"},
      {"a folder", {{"path", art_.path().string()}}, 400, "err_file_not_found"},
      {"outside the art folders", {{"path", stray}, {"preset_id", "p1"}}, 403, "err_not_in_art_folder"},
      {"link out of the art folder", {{"path", (art_.path() / "link.pdf").string()}, {"preset_id", "p1"}}, 403,
       "err_not_in_art_folder"},
      {"climbing out", {{"path", art_.path().string() + "/sub/../../" + outside.path().filename().string() + "/stray.pdf"}},
       403, "err_not_in_art_folder"},
      {"unknown preset", {{"path", art}, {"preset_id", "zz"}}, 404, "error_unknown_preset"},
      {"path not text", {{"path", 5}}, 400, ""},
      {"quantity not a number", {{"path", art}, {"preset_id", "p1"}, {"quantity", "many"}}, 400, ""},
  });
  // None of the refused requests may leave a row. The fixed id 5 at the end of this test also
  // counts on starting from an empty table.
  EXPECT_EQ(db::get_db(app()).scalar("SELECT COUNT(*) FROM queue_items")->get<int>(), 0);

  // Every value here is cleaned, not refused: the job id and customer are trimmed, quantity 0
  // becomes 1, 600 characters of notes are cut to 500, and the due date keeps its first ten
  // characters.
  auto job = call("POST", "/api/queue",
                  Json{{"job_id", " j1 "}, {"date", "2026-04-01"}, {"quantity", 0}, {"notes", std::string(600, 'n')},
                       {"customer", "  Acme  "}, {"due_date", "2026-04-30 noon"}});
  ASSERT_EQ(job.status, 200) << job.body.dump();
  EXPECT_EQ(job.body["job_id"], "j1");
  Json row = item_row(job.body["id"].get<int64_t>());
  // An item made from a job starts in production, whereas one made from an art file starts in
  // verify.
  EXPECT_EQ(row["stage"], "production");
  EXPECT_EQ(row["status"], "planned");
  EXPECT_EQ(row["preset_id"], "p1");
  EXPECT_EQ(row["filename"], "Mug.pdf");
  EXPECT_EQ(row["source_path"], "/lib/Mug.pdf");
  EXPECT_EQ(row["quantity"], 1);
  EXPECT_EQ(row["notes"], std::string(500, 'n'));
  EXPECT_EQ(row["customer"], "Acme");
  EXPECT_EQ(row["due_date"], "2026-04-30");
  EXPECT_EQ(row["sort_order"], 10.0);
  EXPECT_FALSE(row["created_at"].get<std::string>().empty());

  // A job whose preset is no longer known can still be queued: the preset id stays empty, and the
  // name and category are taken from the job.
  auto gone = call("POST", "/api/queue", Json{{"job_id", "j2"}, {"date", "2026-04-01"}, {"quantity", nullptr}});
  row = item_row(gone.body["id"].get<int64_t>());
  EXPECT_EQ(row["preset_id"], "");
  EXPECT_EQ(row["preset_name"], "Gone preset");
  EXPECT_EQ(row["category"], "Tiles");
  EXPECT_EQ(row["sort_order"], 20.0);

  struct Added {
    const char* name;
    Json body;
    std::string category;
  };
  // The category comes from the preset only when that leaves no choice. p1 has one assigned
  // category, so "Mugs" is used; p2 has two, so it stays empty unless the request names one, which
  // is trimmed.
  for (const auto& c : std::vector<Added>{{"one part", {{"preset_id", " p1 "}}, "Mugs"},
                                          {"two parts", {{"preset_id", "p2"}}, ""},
                                          {"asked part", {{"preset_id", "p2"}, {"category", " Hats "}}, "Hats"}}) {
    Json body = c.body;
    body["path"] = "  " + art + "  ";
    body["date"] = "2026-04-02";
    auto r = call("POST", "/api/queue", body);
    ASSERT_EQ(r.status, 200) << c.name << r.body.dump();
    // The reply leaves the key out, although the row stores it as empty text.
    EXPECT_FALSE(r.body.contains("job_id"));
    row = item_row(r.body["id"].get<int64_t>());
    EXPECT_EQ(row["category"], c.category) << c.name;
    EXPECT_EQ(row["stage"], "verify");
    EXPECT_EQ(row["filename"], "Card one.pdf");
    EXPECT_EQ(row["source_path"], art);
    EXPECT_EQ(row["job_id"], "");
  }
  // The two job items took ids 1 and 2, so the three files are 3 to 5. Positions are counted per
  // day: this day starts again at 10, although the day before already reached 20.
  EXPECT_EQ(item_row(5)["sort_order"], 30.0);  // the same file queued three times on one day
}

TEST_F(QueueEdit, ReorderRewritesPositionsAndNewItemsGoLast) {
  insert_job({{"id", "j"}});
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(call("POST", "/api/queue", Json{{"job_id", "j"}, {"date", "2026-05-01"}}).body["id"].get<int64_t>());
  EXPECT_EQ(item_row(ids[2])["sort_order"], 30.0);
  // Each entry's position is its place times ten: 10, 20, 30, then 40 for the repeat. An id sent
  // as text is accepted. 999 matches no row and is ignored, so the next new item goes to 50, ten
  // past the highest position in use.
  auto r = call("POST", "/api/queue/reorder", Json{{"ids", {ids[2], std::to_string(ids[0]), ids[1], ids[2], 999}}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(item_row(ids[0])["sort_order"], 20.0);
  EXPECT_EQ(item_row(ids[1])["sort_order"], 30.0);
  EXPECT_EQ(item_row(ids[2])["sort_order"], 40.0);  // named twice: the later place holds
  auto next = call("POST", "/api/queue", Json{{"job_id", "j"}, {"date", "2026-05-01"}});
  EXPECT_EQ(item_row(next.body["id"].get<int64_t>())["sort_order"], 50.0);

  // A missing, empty, textual or null list gets the same error, so a reorder never passes with
  // nothing to do.
  for (const Json& body : {Json::object(), Json{{"ids", Json::array()}}, Json{{"ids", "1,2"}}, Json{{"ids", nullptr}}}) {
    auto bad = call("POST", "/api/queue/reorder", body);
    EXPECT_EQ(bad.status, 400) << body.dump();
    EXPECT_EQ(bad.body["error"], t("err_ids_list_required")) << body.dump();
  }
  // The valid id comes first on purpose: if positions were written while the list was being read,
  // it would already have moved from 30 to 10 when "x" is refused.
  EXPECT_EQ(call("POST", "/api/queue/reorder", Json{{"ids", {ids[1], "x"}}}).status, 400);
  EXPECT_EQ(item_row(ids[1])["sort_order"], 30.0);  // nothing changed
}

TEST_F(QueueEdit, UpdateChecksEveryFieldBeforeWritingAny) {
  // rip1 names a preset the fixture has ("Caps", p2). rip2 names an unknown one and has a null
  // category, which the row later shows as empty text.
  insert_job({{"id", "rip1"}, {"preset_name", "Caps"}, {"category", "Hats"}});
  insert_job({{"id", "rip2"}, {"preset_name", "Unknown"}, {"category", nullptr}});
  const std::string src = art_file("src.pdf");
  const auto id = item({{"source_path", src}, {"stage", "verify"}, {"preset_id", "p1"}, {"preset_name", "Mugs 720"},
                        {"category", "Mugs"}});
  const std::string url = "/api/queue/" + std::to_string(id);
  test::TempDir outside;
  const std::string stray = art_file("x.pdf", outside.path());

  // Where two fields are bad, the expected error fixes the order of the checks: stage, then the
  // version file, then status. The row with a valid stage and a bad status matters most, as the
  // stage must not be stored when a later check fails.
  expect_refused("PUT", url, {
      {"empty body", Json::object(), 400, "err_nothing_to_update"},
      {"unknown keys only", {{"colour", "red"}}, 400, "err_nothing_to_update"},
      {"stage case", {{"stage", "Verify"}}, 400, "err_bad_stage"},
      {"stage before status", {{"status", "x"}, {"stage", "x"}}, 400, "err_bad_stage"},
      {"valid stage, bad status", {{"stage", "production"}, {"status", "finished"}}, 400, "err_bad_status"},
      {"version empty", {{"add_version", ""}}, 400, "err_version_file_not_found"},
      {"version outside", {{"add_version", stray}}, 403, "err_not_in_art_folder"},
      {"version before status", {{"status", "bad"}, {"add_version", "/nope.pdf"}}, 400, "err_version_file_not_found"},
      {"done count not a number", {{"done_count", "lots"}}, 400, ""},
  });
  Json row = item_row(id);
  EXPECT_EQ(row["stage"], "verify");
  EXPECT_EQ(row["status"], "planned");

  // Values are brought into range rather than refused: "7" becomes a number, -3 becomes 0, 4100
  // characters of recipe become 4000 and null notes become empty text. Only a count that is no
  // number at all is refused, as above.
  auto ok = call("PUT", url,
                 Json{{"quantity", "7"}, {"done_count", -3}, {"due_date", "2026-06-01T10"}, {"customer", " Bo "},
                      {"recipe", std::string(4100, 'r')}, {"notes", nullptr}, {"status", "sent"}, {"stage", "production"}});
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body, (Json{{"ok", true}}));
  row = item_row(id);
  EXPECT_EQ(row["quantity"], 7);
  EXPECT_EQ(row["done_count"], 0);
  EXPECT_EQ(row["due_date"], "2026-06-01");
  EXPECT_EQ(row["customer"], "Bo");
  EXPECT_EQ(row["recipe"].get<std::string>().size(), 4000u);
  EXPECT_EQ(row["notes"], "");
  EXPECT_EQ(row["stage"], "production");
  EXPECT_FALSE(row["sent_at"].get<std::string>().empty());
  EXPECT_EQ(row["done_at"], "");

  // Setting "sent" again stamps it again.
  auto conn = db::get_db(app());
  // A plainly old stamp is planted first, since two stamps made within the same second could look
  // alike and hide a missing update.
  conn.execute("UPDATE queue_items SET sent_at = '2000-01-01 00:00:00' WHERE id = ?", {id});
  call("PUT", url, Json{{"status", "sent"}});
  EXPECT_NE(item_row(id)["sent_at"], "2000-01-01 00:00:00");
  call("PUT", url, Json{{"status", "canceled"}, {"quantity", 0}});
  EXPECT_NE(item_row(id)["sent_at"], "2000-01-01 00:00:00");
  EXPECT_EQ(item_row(id)["quantity"], 1);

  // Linking a job takes its preset and part; an unknown preset name keeps the preset id.
  call("PUT", url, Json{{"job_id", "rip1"}});
  row = item_row(id);
  EXPECT_EQ(row["job_id"], "rip1");
  EXPECT_EQ(row["preset_id"], "p2");
  EXPECT_EQ(row["category"], "Hats");
  // Only the name and category change here, so afterwards preset_id is still p2 while preset_name
  // says "Unknown". Code that reads the row can't assume that the two belong together.
  call("PUT", url, Json{{"job_id", "rip2"}});
  row = item_row(id);
  EXPECT_EQ(row["preset_id"], "p2");
  EXPECT_EQ(row["preset_name"], "Unknown");
  EXPECT_EQ(row["category"], "");
  // Unlinking clears the job id alone; what the job brought with it stays.
  call("PUT", url, Json{{"job_id", ""}});
  row = item_row(id);
  EXPECT_EQ(row["job_id"], "");
  EXPECT_EQ(row["preset_name"], "Unknown");

  // Unknown ids: 404, with or without a version.
  for (const Json& body : {Json{{"notes", "x"}}, Json{{"add_version", src}}}) {
    // The version in the second body is a valid art file, so the unknown id is the only reason
    // left to refuse it.
    auto r = call("PUT", "/api/queue/4242", body);
    EXPECT_EQ(r.status, 404) << body.dump();
    EXPECT_EQ(r.body["error"], t("err_item_not_found"));
  }
}

TEST_F(QueueEdit, AddVersionKeepsTheListFreeOfRepeatsAndAtMostTen) {
  const std::string src = art_file("src.pdf");
  const auto id = item({{"source_path", src}});
  const std::string url = "/api/queue/" + std::to_string(id);
  std::vector<std::string> expected;
  // Eleven files are sent for ten places. The last, v10.pdf, is answered with 200 but not listed,
  // unlike the upload route, which answers 409 when the list is full.
  for (int i = 0; i < 11; ++i) {
    const std::string v = art_file("v" + std::to_string(i) + ".pdf");
    ASSERT_EQ(call("PUT", url, Json{{"add_version", v}}).status, 200);
    if (i < 10) expected.push_back(v);
  }
  // The source already counts as version 1, and the next path is in the list. Both requests are
  // accepted and neither adds an entry.
  ASSERT_EQ(call("PUT", url, Json{{"add_version", src}}).status, 200);
  ASSERT_EQ(call("PUT", url, Json{{"add_version", expected[0]}}).status, 200);
  Json list = Json::parse(item_row(id)["versions"].get<std::string>());
  EXPECT_EQ(list, Json(expected));

  const auto fresh = item({{"source_path", src}});
  // The path is tidied before it is stored: the double slash and sub/.. fall away, leaving the
  // plain path of v1.pdf. The item is a new one with an empty list, so the stored text can be
  // seen.
  const std::string path_with_slashes = art_.path().string() + "//sub/../v1.pdf";
  ASSERT_EQ(call("PUT", "/api/queue/" + std::to_string(fresh), Json{{"add_version", path_with_slashes}}).status, 200);
  EXPECT_EQ(Json::parse(item_row(fresh)["versions"].get<std::string>()), Json::array({expected[1]}));
}

}  // namespace
}  // namespace tollmark::jobs
