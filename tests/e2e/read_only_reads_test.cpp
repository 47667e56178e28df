// Every GET row of the route table, through HTTP against a served App: on a read-only program disk
// (every change below the program folder refused, the job database's writes too) each answers as
// it does with the disk writable, and with the disk writable the walk leaves every file and every
// row as it was. So a read never writes: on a fresh program, and on one holding a job, a queue item,
// a design, an artboard and an art drop.
#include <cerrno>
#include <filesystem>
#include <map>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/services.hpp"
#include "core/app.hpp"
#include "core/route_table.hpp"
#include "db/schema.hpp"
#include "preview/rasteriser.hpp"
#include "net/lan/lan_routes.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "setup/telemetry/pulse_content.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/shop_program.hpp"
#include "support/test_app.hpp"
#include "util/digest.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

class ReadOnlyReads : public ::testing::Test {
 protected:
  TestApp t;
  TempDir shop{"tm-shop"};
  fs::path hot, art;

  void SetUp() override {
    // The start's own steps: the ripped-file watcher's first, this install's codes.
    const ShopFolders folders = start_shop_program(t, shop.path(), [](core::App& fresh) {
      rip::ensure_unassigned_since(fresh);
      net::lan::ensure_remote_token(fresh);
      setup::ensure_install_id(fresh);
    });
    hot = folders.hot;
    art = folders.art;
  }
  void TearDown() override { t.faults().stop_failing(); }

  JsonReply json(const std::string& method, const std::string& path, const Json& body) {
    return call_json(t, method, path, body.dump(), {{"Content-Type", "application/json"}});
  }

  // Every file below the program folder (by content, the logs aside), every folder there, and every
  // row of the database.
  std::string state() {
    std::ostringstream out;
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(t.base_dir(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {  // a folder a read made is a write too
        files[it->path().lexically_relative(t.base_dir()).string() + "/"] = "folder";
        continue;
      }
      if (!it->is_regular_file(type_ec)) continue;
      const std::string name = it->path().filename().string();
      if (name.find(".log") != std::string::npos || name.rfind("tollmark_jobs.db", 0) == 0) continue;
      if (auto bytes = test::read_file(it->path())) files[it->path().lexically_relative(t.base_dir()).string()] = util::sha256_hex(*bytes);
    }
    for (const auto& [name, digest] : files) out << name << " " << digest << "\n";
    core::Connection conn = db::get_db(t.app());
    for (const Json& table : conn.query("SELECT name, sql FROM sqlite_master ORDER BY name")) {
      out << table.dump() << "\n";
      if (conn.query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table["name"].get<std::string>()}))
        for (const Json& row : conn.query("SELECT * FROM \"" + table["name"].get<std::string>() + "\" ORDER BY rowid"))
          out << "  " << row.dump() << "\n";
    }
    return out.str();
  }

  // The GET rows of the table with their variables filled: a thing the program holds where one is
  // named in `things`, else a name of nothing.
  static std::vector<std::string> get_paths(const std::map<std::string, std::string>& things) {
    std::vector<std::string> paths;
    for (const auto& row : core::route_table()) {
      if (std::find(row.methods.begin(), row.methods.end(), "GET") == row.methods.end()) continue;
      // Each "<name>", "<int:name>" or "<path:name>" of the row's path filled.
      std::string path;
      for (size_t at = 0; at < row.path.size();) {
        const size_t open = row.path.find('<', at);
        if (open == std::string::npos) {
          path += row.path.substr(at);
          break;
        }
        const size_t close = row.path.find('>', open);
        path += row.path.substr(at, open - at);
        std::string name = row.path.substr(open + 1, close - open - 1);
        const size_t colon = name.find(':');
        const std::string kind = colon == std::string::npos ? "" : name.substr(0, colon);
        if (colon != std::string::npos) name.erase(0, colon + 1);
        const auto known = things.find(name);
        path += known != things.end() ? known->second : kind == "int" ? "1" : "nothing";
        at = close + 1;
      }
      paths.push_back(path);
    }
    return paths;
  }

  // The lines of `after` not in `before` and the other way round.
  static std::string changed_lines(const std::string& before, const std::string& after) {
    const auto lines = [](const std::string& text) {
      std::multiset<std::string> out;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) out.insert(line);
      return out;
    };
    const auto a = lines(before), b = lines(after);
    std::ostringstream out;
    for (const auto& l : a)
      if (!b.count(l)) out << "- " << l.substr(0, 300) << "\n";
    for (const auto& l : b)
      if (!a.count(l)) out << "+ " << l.substr(0, 300) << "\n";
    return out.str();
  }

  // Walks every GET with the disk writable, then read-only: the same status each time, and the
  // writable walk changed nothing.
  void walk(const std::map<std::string, std::string>& things) {
    const std::vector<std::string> paths = get_paths(things);
    ASSERT_GT(paths.size(), 100u);
    std::map<std::string, int> writable;
    const std::string before = state();
    const fs::path config = t.base_dir() / "tollmark_config.json";
    for (const auto& path : paths) {
      const auto saved = test::read_file(config);
      writable[path] = call_json(t, "GET", path).status;
      EXPECT_EQ(test::read_file(config), saved) << "GET " << path << " saved the settings";
    }
    EXPECT_EQ(changed_lines(before, state()), "") << "a GET wrote";
    t.faults().fail_writes_under(t.base_dir(), EROFS);
    for (const auto& path : paths) {
      const JsonReply r = call_json(t, "GET", path);
      EXPECT_EQ(r.status, writable[path]) << "GET " << path << " on a read-only disk: " << r.raw.substr(0, 400);
      EXPECT_LT(r.status, 500) << "GET " << path << ": " << r.raw.substr(0, 400);
    }
    t.faults().stop_failing();
    EXPECT_EQ(changed_lines(before, state()), "") << "a GET wrote";
  }
};

TEST_F(ReadOnlyReads, EveryReadOfAFreshProgramAnswersOnAReadOnlyDiskAndWritesNothing) { walk({}); }

TEST_F(ReadOnlyReads, EveryReadOfWhatTheProgramHoldsAnswersOnAReadOnlyDiskAndWritesNothing) {
  const std::string pdf = *test::read_file(art / "Mug.pdf");
  ASSERT_EQ(post_multipart(t, "/api/process", {{"file", "art.pdf", pdf}}, {{"preset_id", "p1"}}).status, 200);
  const auto jobs = db::get_db(t.app()).query("SELECT id FROM jobs");
  ASSERT_EQ(jobs.size(), 1u);
  const JsonReply queued = json("POST", "/api/queue", Json{{"path", (art / "Mug.pdf").string()}, {"preset_id", "p1"}});
  ASSERT_EQ(queued.status, 200) << queued.raw;
  const JsonReply doc = json("POST", "/api/designer/docs", Json{{"doc", Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}});
  ASSERT_EQ(doc.status, 201) << doc.raw;
  ASSERT_EQ(json("POST", "/api/designer/docs/" + doc.body["id"].get<std::string>() + "/versions", Json::object()).status, 201);
  const JsonReply board = json("POST", "/api/autoprep/artboard/new", Json::object());
  ASSERT_EQ(board.status, 200) << board.raw;
  const std::string board_id = board.body["artboard_id"].get<std::string>();
  const JsonReply element = post_multipart(t, "/api/autoprep/artboard/" + board_id + "/element", {{"file", "logo.pdf", pdf}});
  ASSERT_EQ(element.status, 200) << element.raw;
  ASSERT_EQ(post_multipart(t, "/api/art-drop", {{"file", "Dropped.pdf", pdf}}).status, 200);
  walk({{"job_id", jobs[0]["id"].get<std::string>()},
        {"item_id", queued.body["id"].dump()},
        {"doc_id", doc.body["id"].get<std::string>()},
        {"n", "1"},
        {"artboard_id", board_id},
        {"elem_id", element.body["elem_id"].get<std::string>()},
        {"category", "Mugs"},
        {"part_name", "Mugs"},
        {"filename", "Mug.pdf"}});
}

// A record of the Unassigned card whose file the RIP's operator cleared away in the file manager:
// the card's reads leave it out without removing it (the watcher's pass does), so they write
// nothing and answer on a read-only disk as on a writable one.
TEST_F(ReadOnlyReads, TheUnassignedCardsReadsOfARecordWhoseFileWentWriteNothing) {
  const fs::path output = t.base_dir() / "rip_out";
  fs::create_directories(output);
  test::write_file(output / "by-hand.isi", std::string(8192, 'x'));
  const auto id = rip::record_unassigned_file(t.app(), output / "by-hand.isi", Json::object());
  ASSERT_TRUE(id);
  fs::remove(output / "by-hand.isi");
  walk({{"item_id", *id}});
  const JsonReply card = call_json(t, "GET", "/api/unassigned");
  ASSERT_EQ(card.status, 200) << card.raw;
  EXPECT_EQ(card.body["count"], 0) << card.raw;
  EXPECT_EQ(call_json(t, "GET", "/api/unassigned/count").body["count"], 0);
  EXPECT_TRUE(db::get_db(t.app()).query_one("SELECT 1 FROM unassigned_isi WHERE id = ?", {*id}));
}

}  // namespace
}  // namespace tollmark::test
