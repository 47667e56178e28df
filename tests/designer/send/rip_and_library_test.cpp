// A sent design on its way to the RIP through POST /api/process-file: the copy at the preset's
// resolution with the designer on, the stored PDF with it off, at the send's own resolution or when
// the copy cannot be compiled, one compile for the thread and the RIP asking at once, sends of one
// design sharing their library file, and the library collection keeping everything while it
// cannot read the sends.
#include <condition_variable>
#include <ctime>
#include <future>

#include "core/connection.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "designer/send/rip_recompile.hpp"
#include "designer/send/send_records.hpp"
#include "jobs/art_folders/process_file_route.hpp"
#include "send_fixture.hpp"
#include "support/log_capture.hpp"

namespace tollmark::test {
namespace {

TEST_F(SendTest, TheRipGetsTheSendCompiledAtItsPresetsResolution) {
  app().service<jobs::ProcessFileOptions>()->settle_s = 0.05;
  start();
  const Sent sent = sent_design();
  const std::string send_id = sent.send_id, library_path = sent.library_path;
  ASSERT_FALSE(library_path.empty());
  const fs::path rip_file = data_root() / "sends" / send_id / "rip" / "1247.448x900.0.pdf";

  // Which file each send to the RIP keeps as the job's source.
  auto source_of_send = [&](const char* preset) {
    auto r = call("POST", "/api/process-file", Json{{"path", library_path}, {"preset_id", preset}}.dump());
    EXPECT_EQ(r.status, 200) << r.raw;
    const std::string source = r.body.value("source_path", "");
    return source.empty() ? std::string() : read_text(source);
  };
  EXPECT_EQ(source_of_send("fine"), read_text(rip_file));
  EXPECT_EQ(source_of_send("dev"), read_text(library_path));  // already at that resolution
  // The same library file named through a linked folder (the art-folder route resolves links).
  const fs::path object = fs::path(library_path).parent_path();
  const fs::path alias = data_root() / "linked-library";
  fs::create_directory_symlink(object.parent_path(), alias);
  EXPECT_EQ(designer::designer_rip_pdf(app(), alias / object.filename() / fs::path(library_path).filename(),
                                       Json{{"resolution", "1247x900"}}),
            rip_file);
  app().settings.set("dev_features", Json::array());
  EXPECT_EQ(source_of_send("fine"), read_text(library_path));

  // The hook itself: no usable resolution, not a send, an unreadable kept folder (with a warning).
  app().settings.set("dev_features", Json::array({"designer"}));
  LogCapture log;
  for (const char* res : {"", "720", "50x50", "5000x720"})
    EXPECT_EQ(designer::designer_rip_pdf(app(), library_path, Json{{"resolution", res}}), fs::path(library_path)) << res;
  EXPECT_EQ(designer::designer_rip_pdf(app(), "/elsewhere/x.pdf", Json{{"resolution", "1247x900"}}), fs::path("/elsewhere/x.pdf"));
  std::ofstream(data_root() / "sends" / send_id / "print.json") << "{broken";
  EXPECT_EQ(designer::designer_rip_pdf(app(), library_path, Json{{"resolution", "600x600"}}), fs::path(library_path));
  EXPECT_TRUE(log.contains(send_id));
  EXPECT_FALSE(fs::exists(data_root() / "sends" / send_id / "rip" / "600.0x600.0.pdf"));
}

TEST_F(SendTest, ACopyThatCannotBeCompiledLeavesTheStoredPdfForTheRip) {
  app().service<jobs::ProcessFileOptions>()->settle_s = 0.05;
  start();
  const Sent sent = sent_design();
  const std::string send_id = sent.send_id, library_path = sent.library_path;
  ASSERT_FALSE(library_path.empty());
  // A preset at a resolution nothing was compiled for yet.
  app().settings.update([&](Json& d) {
    d["presets"].push_back(Json{{"id", "coarse"}, {"name", "coarse"}, {"resolution", "780x750"}, {"folder", hot.string()},
                                {"assigned_categories", Json::array({PART})}});
  });
  // The kept tile no longer decodes (replaced, so the design's own stays whole).
  const fs::path kept_tile = data_root() / "sends" / send_id / *designer::tile_rel("t", "0_0");
  fs::remove(kept_tile);
  std::ofstream(kept_tile, std::ios::binary) << "not a zlib stream";

  LogCapture log;
  auto r = call("POST", "/api/process-file", Json{{"path", library_path}, {"preset_id", "coarse"}}.dump());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(read_text(r.body.value("source_path", "")), read_text(library_path));
  EXPECT_TRUE(log.contains("compiling the plates at the RIP's resolution failed")) << log.text();
  EXPECT_TRUE(log.contains("(send " + send_id + ")")) << log.text();
  std::vector<std::string> rip_files;
  for (const auto& e : fs::directory_iterator(data_root() / "sends" / send_id / "rip"))
    rip_files.push_back(e.path().filename().string());
  EXPECT_EQ(rip_files, std::vector<std::string>{"1247.448x900.0.pdf"}) << "nothing at 780x750, no temporary file";
}

TEST_F(SendTest, TheThreadAndTheRipAskingForOneCopyAtOnceMakeOneCompile) {
  app().service<jobs::ProcessFileOptions>()->settle_s = 0.05;
  auto recompiles = app().service<designer::SendRecompiles>();
  // The first compile (the thread's, ahead) waits inside the file's lock until the RIP has asked.
  std::mutex mu;
  std::condition_variable cv;
  int compiles = 0;
  bool go = false;
  recompiles->on_compile = [&](const std::string&, const designer::DeviceDpi&) {
    std::unique_lock lk(mu);
    if (++compiles == 1) {
      cv.notify_all();
      cv.wait(lk, [&] { return go; });
    }
  };
  start();
  const std::string id = design();
  Json job = run("/api/designer/docs/" + id + "/send", send_body(print_doc()));
  ASSERT_EQ(job["state"], "done") << job.dump();
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(120), [&] { return compiles == 1; }));
  }
  const std::string library_path = app().db.connect().scalar("SELECT library_path FROM designer_sends")->get<std::string>();
  auto rip = std::async(std::launch::async, [&] {
    return call("POST", "/api/process-file", Json{{"path", library_path}, {"preset_id", "fine"}}.dump());
  });
  {
    std::lock_guard lk(mu);
    go = true;
  }
  cv.notify_all();
  auto r = rip.get();
  ASSERT_EQ(r.status, 200) << r.raw;
  const fs::path rip_file = data_root() / "sends" / job["result"]["send_id"].get<std::string>() / "rip" / "1247.448x900.0.pdf";
  ASSERT_TRUE(eventually([&] { return recompiles->pending() == 0; }, 120));
  EXPECT_EQ(read_text(r.body.value("source_path", "")), read_text(rip_file));
  std::lock_guard lk(mu);
  EXPECT_EQ(compiles, 1);
}

TEST_F(SendTest, SendsOfOneDesignShareTheirLibraryFileAndTheNewestKeptOneServes) {
  start();
  const std::string id = design();
  std::vector<std::string> sends;
  for (int i = 0; i < 2; ++i) {
    // The sends fall in two seconds of the clock, so that nothing taken from the time can match.
    const std::time_t before = std::time(nullptr);
    if (i > 0) {
      ASSERT_TRUE(eventually([&] { return std::time(nullptr) != before; }, 5));
    }
    Json job = run("/api/designer/docs/" + id + "/send", send_body(print_doc()));
    ASSERT_EQ(job["state"], "done") << job.dump();
    sends.push_back(job["result"]["send_id"]);
  }
  auto rows = app().db.connect().query("SELECT library_path FROM designer_sends");
  ASSERT_EQ(rows.size(), 2u);
  const std::string library_path = rows[0]["library_path"];
  EXPECT_EQ(rows[1]["library_path"], library_path);
  EXPECT_EQ(call("GET", "/api/designer/sends").body["files"].size(), 2u);
  EXPECT_EQ(designer::send_for_library_path(app(), library_path), sends[1]);
  fs::remove(data_root() / "sends" / sends[1] / "send.json");
  EXPECT_EQ(designer::send_for_library_path(app(), library_path), sends[0]);
}

TEST_F(SendTest, TheLibraryCollectionKeepsEverythingWhileItCannotReadTheSends) {
  start();
  const fs::path object = db::library_root(app()) / "ab" / std::string(64, 'c');
  fs::create_directories(object);
  std::ofstream(object / "kept.pdf") << "%PDF-1.4";
  {
    auto conn = app().db.connect();
    // The schema's table is set aside for one with no library_path to read.
    conn.exec("ALTER TABLE designer_sends RENAME TO designer_sends_kept");
    conn.exec("CREATE TABLE designer_sends (id TEXT PRIMARY KEY)");
  }
  LogCapture log;
  EXPECT_EQ(db::library_gc(app()), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_TRUE(fs::exists(object / "kept.pdf"));
  EXPECT_TRUE(log.contains("could not read references"));

  // Readable again: a send naming the object keeps it; without one it goes.
  {
    auto conn = app().db.connect();
    conn.exec("DROP TABLE designer_sends");
    conn.exec("ALTER TABLE designer_sends_kept RENAME TO designer_sends");
  }
  auto conn = designer::send_db(app());
  conn.execute("INSERT INTO designer_sends (id, doc_id, version, name, part, library_path, sha256, sent_at) "
               "VALUES ('aaaaaaaaaaaa', 'd', 1, 'kept.pdf', 'Mugs', ?, 'c', 1)",
               {(object / "kept.pdf").string()});
  EXPECT_EQ(db::library_gc(app()).first, 0);
  EXPECT_TRUE(fs::exists(object / "kept.pdf"));
  conn.execute("DELETE FROM designer_sends");
  EXPECT_EQ(db::library_gc(app()).first, 1);
  EXPECT_FALSE(fs::exists(object));
}

}  // namespace
}  // namespace tollmark::test
