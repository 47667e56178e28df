// Compiling a design for preview and sending it into the file library, through HTTP: the request
// checks, the five compiled PDFs kept, a plate too large for the device refused, the kept snapshot
// and record of a send, its link and name, the sends listing, the compiles ahead for the part's
// presets, and a send that stays done when its compiles ahead cannot be queued.
#include <sys/stat.h>

#include <future>

#include "core/i18n.hpp"
#include "db/file_library.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/send/rip_recompile.hpp"
#include "send_fixture.hpp"
#include "support/log_capture.hpp"

namespace tollmark::test {
namespace {

// Gives 0 for a path that cannot be read. Two names on one filesystem with the same non-zero
// number are one file, which is how a hard link is told from a copy.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(SendTest, CompileChecksItsRequestAndKeepsTheFiveNewestPdfs) {
  start();
  const std::string id = design();
  const std::string url = "/api/designer/docs/" + id + "/compile";
  // In turn: an array, no body at all, an object without print_doc, text that is not JSON, and a
  // valid print_doc beside a member the route does not know. Each is blamed on the body as a
  // whole, not on a member of it.
  for (const std::string& body : {std::string("[]"), std::string(""), std::string("{}"), std::string("nope"),
                                 R"({"print_doc":)" + print_doc() + R"(,"more":1})"}) {
    auto r = call("POST", url, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body.value("field", ""), "body") << body;
    EXPECT_EQ(r.body.value("code", ""), "invalid") << body;
  }
  std::string v4 = print_doc();
  // 11 is the length of "version":3 with its quotes, so only the digit changes. The text that
  // print_doc() gives must hold it without a space, or replace() throws.
  v4.replace(v4.find(R"("version":3)"), 11, R"("version":4)");
  auto bad = call("POST", url, R"({"print_doc":)" + v4 + "}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["field"], "print_doc.version");
  // The expected sentence is built from the app's own translation, with the 7 characters of
  // {field} filled in, so rewording the text does not break the test.
  std::string want = app().i18n.t("err_invalid_field");
  want.replace(want.find("{field}"), 7, "print_doc.version");
  EXPECT_EQ(bad.body["error"], want);
  EXPECT_EQ(call("POST", "/api/designer/docs/" + std::string(32, 'a') + "/compile", R"({"print_doc":)" + print_doc() + "}").status, 404);
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ids are matched with their case. An id made of digits alone is the same in upper case and
  // would be found, so it is passed over.
  if (upper != id) {
    EXPECT_EQ(call("POST", "/api/designer/docs/" + upper + "/compile", R"({"print_doc":)" + print_doc() + "}").status, 404);
  }

  std::vector<Json> results;
  // Seven compiles against five kept: results 0 and 1 must be gone afterwards, and 2 to 6 remain.
  for (int i = 0; i < 7; ++i) {
    Json job = run(url, R"({"print_doc":)" + print_doc() + "}");
    ASSERT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["progress"], 1.0);
    results.push_back(job["result"]);
  }
  EXPECT_EQ(results[0]["report"]["page_in"], Json::parse("[2.0, 1.0]"));
  size_t pdfs = 0;
  // Adds 1 for a .pdf and 0 for anything else, so other files in the folder do not upset the
  // count.
  for (const auto& e : fs::directory_iterator(data_root() / "docs" / id / "compiled")) pdfs += e.path().extension() == ".pdf";
  EXPECT_EQ(pdfs, 5u);
  const std::string compiled = "/api/designer/docs/" + id + "/compiled/";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("GET", compiled + results[i]["compile_id"].get<std::string>() + ".pdf").status, 404);
  auto newest = call("GET", compiled + results[6]["compile_id"].get<std::string>() + ".pdf");
  ASSERT_EQ(newest.status, 200);
  EXPECT_EQ(newest.raw.size(), results[6]["bytes"].get<size_t>());
  // rfind with position 0 looks at the start only, so this is a "begins with" check.
  EXPECT_EQ(newest.raw.rfind("%PDF", 0), 0u);
  bool pdf_type = false;
  for (const auto& [k, v] : newest.headers) pdf_type |= (k == "Content-Type" && v == "application/pdf");
  EXPECT_TRUE(pdf_type);
  // One id is 31 characters long, the other has 32 but ends in a letter that is no hex digit.
  for (const std::string& bad_id : {std::string(31, 'a'), std::string(31, 'a') + "g"})
    EXPECT_EQ(call("GET", compiled + bad_id + ".pdf").status, 404);

  // A design whose folder goes after the route answered (while the worker is held by another job).
  std::promise<void> release;
  // Shared, because the job's lambda captures it by copy and a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  designer::place_submit(app(), "hold", [released](const designer::JobProgress&) {
    released.wait();
    return Json();
  });
  auto queued = call("POST", url, R"({"print_doc":)" + print_doc() + "}");
  // Removed between the route's answer and the release of the worker: the request has been
  // accepted with 202, so the missing design can only show up as the job's own error.
  fs::remove_all(data_root() / "docs" / id);
  release.set_value();
  ASSERT_EQ(queued.status, 202);
  Json gone = wait_job(queued.body.value("job", ""));
  EXPECT_EQ(gone["state"], "failed");
  EXPECT_EQ(gone["error"]["code"], "not_found");
}

TEST_F(SendTest, ACompileWhosePlateIsBeyondThePixelBudgetIsRefused) {
  start();
  const std::string id = design();
  // 100 x 100 inches at the device's 624 x 600 dpi: a white plate of 3.7e9 pixels.
  const std::string doc =
      R"({"format":"quarvel-designer-print","version":3,"width_in":100,"height_in":100,"layers":[)"
      R"({"id":"r","kind":"raster","layer":"t","pixels":[4,4],"x_in":0.5,"y_in":0.25,"width_in":0.5,"height_in":0.5}],)"
      R"("plates":{"white":[{"from":"r","tint":100}]}})";
  // The raster is only half an inch wide; it is the page size that makes the plate too large, and
  // the error names the plate rather than the layer.
  Json job = run("/api/designer/docs/" + id + "/compile", R"({"print_doc":)" + doc + "}");
  EXPECT_EQ(job["state"], "failed") << job.dump();
  EXPECT_EQ(job["error"]["code"], "invalid");
  EXPECT_EQ(job["error"]["field"], "print_doc.plates.white");
  const fs::path compiled = data_root() / "docs" / id / "compiled";
  // The refusal may come before or after the folder is made; either way no file may be left in it.
  if (fs::exists(compiled)) {
    EXPECT_TRUE(fs::is_empty(compiled));
  }
}

TEST_F(SendTest, ASendKeepsItsDesignRecordsItAndCompilesAheadOnce) {
  start();
  const std::string id = design();
  const std::string url = "/api/designer/docs/" + id + "/send";
  // Checks, in their order: the body's members, the part (exact), the version.
  struct Case {
    std::string body;
    int status;
    const char* field;
  } bad[] = {
      {R"({"print_doc":)" + print_doc() + R"(,"part":"Mugs 11oz/x"})", 400, "body"},
      {send_body(print_doc()).insert(1, R"("x":1,)"), 400, "body"},
      {send_body(print_doc(), "mugs 11oz/x"), 400, "part"},
      {send_body(print_doc(), 7), 400, "part"},
      {send_body(print_doc(), PART, "true"), 404, "version"},
      {send_body(print_doc(), PART, "1.0"), 404, "version"},
      {send_body(print_doc(), PART, "2"), 404, "version"},
  };
  // The first body lacks the version, the second gains a member just after its opening brace. The
  // third part differs from the real one only in the case of its M. A bad part is a 400, while a
  // version that does not match is a 404.
  for (const auto& c : bad) {
    auto r = call("POST", url, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body.value("field", ""), c.field) << c.body;
  }

  Json job = run(url, send_body(print_doc()));
  ASSERT_EQ(job["state"], "done") << job.dump();
  const Json& res = job["result"];
  const std::string send_id = res["send_id"];
  EXPECT_EQ(send_id.size(), 12u);
  // CON is a device name reserved by Windows, even with an extension, hence the underscore.
  EXPECT_EQ(res["name"], "CON_.pdf");
  EXPECT_EQ(res["part"], PART);
  EXPECT_EQ(res["version"], 1);
  // The part's space and slash are percent-encoded, so it stays one query value.
  EXPECT_EQ(res["link"], "/?cat=Mugs%2011oz%2Fx&art=" + send_id);
  ASSERT_EQ(res["presets"].size(), 3u);
  EXPECT_EQ(res["presets"][1], (Json{{"id", "fine"}, {"name", "fine"}, {"pass_through", false}}));
  EXPECT_EQ(res["report"]["page_in"], Json::parse("[2.0, 1.0]"));

  // The kept folder: the print document as sent, the resolution, the tile as a hard link.
  const fs::path kept = data_root() / "sends" / send_id;
  EXPECT_EQ(Json::parse(std::ifstream(kept / "send.json")), Json::parse(R"({"dpi": [623.724, 600.0]})"));
  std::ifstream print_json(kept / "print.json");
  std::string line;
  std::getline(print_json, line);
  // Compared as text, not as parsed JSON, to pin the order of the members, the spacing and the
  // width staying 2 rather than 2.0.
  EXPECT_EQ(line.rfind(R"({"format": "quarvel-designer-print", "version": 3, "width_in": 2,)", 0), 0u) << line;
  const fs::path tile_rel = *designer::tile_rel("t", "0_0");
  // A copied tile would have an inode of its own and fail here.
  EXPECT_EQ(inode_of(kept / tile_rel), inode_of(data_root() / "docs" / id / tile_rel));
  EXPECT_FALSE(fs::exists(data_root() / "sends" / (send_id + ".tmp")));

  auto rows = app().db.connect().query("SELECT * FROM designer_sends");
  ASSERT_EQ(rows.size(), 1u);
  const std::string library_path = rows[0]["library_path"];
  EXPECT_EQ(rows[0]["doc_id"], id);
  EXPECT_EQ(rows[0]["name"], "CON_.pdf");
  // The folder that holds the library file is named by the hash of its content.
  EXPECT_EQ(rows[0]["sha256"], fs::path(*db::library_object_dir(app(), library_path)).filename().string());
  EXPECT_EQ(rows[0]["device"], nullptr);
  EXPECT_EQ(fs::file_size(library_path), rows[0]["size_bytes"].get<uintmax_t>());

  // One compile ahead, at the finer resolution (the two presets share it; the device's needs none).
  const fs::path rip_file = kept / "rip" / "1247.448x900.0.pdf";
  auto recompiles = app().service<designer::SendRecompiles>();
  // Both are waited for: the file shows that the compile ran, the empty queue that no other is
  // still to come before the files are counted.
  ASSERT_TRUE(eventually([&] { return recompiles->pending() == 0 && fs::exists(rip_file); }, 120));
  size_t rip_files = 0;
  for (const auto& e : fs::directory_iterator(kept / "rip")) rip_files += e.path().extension() == ".pdf";
  EXPECT_EQ(rip_files, 1u);

  // The listing: the sent file with its record; another part lists nothing.
  auto listed = call("GET", "/api/designer/sends?part=" + std::string("Mugs%2011oz%2Fx"));
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["path"], "designer:sends");
  EXPECT_EQ(listed.body["designer"], true);
  ASSERT_EQ(listed.body["files"].size(), 1u);
  const Json& f = listed.body["files"][0];
  EXPECT_EQ(f["send_id"], send_id);
  EXPECT_EQ(f["path"], library_path);
  EXPECT_EQ(f["doc"], id);
  EXPECT_EQ(f["copying"], false);
  EXPECT_DOUBLE_EQ(f["page_w_in"].get<double>(), 2.0);
  EXPECT_EQ(call("GET", "/api/designer/sends?part=Pens").body["files"].size(), 0u);
  // An empty part filters nothing.
  EXPECT_EQ(call("GET", "/api/designer/sends?part=").body["files"].size(), 1u);
  // A second send is listed first; a send whose library file is gone is left out.
  Json again = run(url, send_body(print_doc()));
  ASSERT_EQ(again["state"], "done");
  auto both = call("GET", "/api/designer/sends").body["files"];
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["send_id"], again["result"]["send_id"]);
  const std::string second_path = both[0]["path"];
  fs::remove(library_path);
  // Both sends carry the same print document, so they may share one library file. If they do,
  // removing it takes both out of the listing; if not, the second stays.
  EXPECT_EQ(call("GET", "/api/designer/sends").body["files"].size(), second_path == library_path ? 0u : 1u);
}

TEST_F(SendTest, ASendWhoseCompilesAheadCannotBeQueuedIsStillDoneAndMadeOnce) {
  LogCapture log;
  start();
  const std::string id = design();
  // Set before the send, so that queueing its compiles ahead throws.
  app().service<designer::SendRecompiles>()->on_queue = [](const std::string&) {
    throw std::runtime_error("no thread for the compiles ahead");
  };
  Json job = run("/api/designer/docs/" + id + "/send", send_body(print_doc(R"(,"name":"Mug \u00fc")")));
  ASSERT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(job["result"]["name"], "Mug \u00fc.pdf");
  // One row only: the failure neither undoes the send nor has it made again.
  EXPECT_EQ(app().db.connect().query("SELECT * FROM designer_sends").size(), 1u);
  EXPECT_TRUE(log.contains("no thread for the compiles ahead"));
  const fs::path kept = data_root() / "sends" / job["result"]["send_id"].get<std::string>();
  EXPECT_TRUE(fs::exists(kept / "send.json"));
  std::ifstream print_json(kept / "print.json");
  const std::string text((std::istreambuf_iterator<char>(print_json)), {});
  // The raw literal seeks the six characters of the escape itself: the kept file writes letters
  // beyond ASCII as escapes, while the name in the result above is compared as the real letter.
  EXPECT_NE(text.find(R"("name": "Mug \u00fc")"), std::string::npos) << text;
}

}  // namespace
}  // namespace tollmark::test
