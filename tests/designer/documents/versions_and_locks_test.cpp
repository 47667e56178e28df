// Versions (frozen copies that never change with the design, numbering after a failed row update,
// the copy road when no hard link can be made) and edit locks between devices.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "core/app.hpp"
#include "core/write_refusal.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/documents/store.hpp"
#include "../designer_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"
#include "util/time.hpp"

namespace tollmark::test {
namespace {

// Drives the designer's HTTP routes and then checks the disk and the database behind them. The
// version tests create a design, put tiles through put_tile, post a version and compare its
// numbered folder with what the API reports. Link faults set on ta_ decide whether a tile is
// shared, copied or refused. The lock tests send requests as different devices and check which of
// them get through. Each test calls start() before its first request and builds its paths with url
// from the id that create() returned.
class VersionsTest : public DesignerTest {
 protected:
  std::string url(const std::string& id, const std::string& rest = "") { return "/api/designer/docs/" + id + rest; }
  void put_tile(const std::string& id, const std::string& tile, const std::string& data) {
    ASSERT_EQ(call("PUT", url(id, "/tiles/bg/" + tile), data, {}, "application/octet-stream").status, 200);
  }
};

TEST_F(VersionsTest, AVersionKeepsItsTilesWhenTheDesignChanges) {
  start();
  const std::string id = create();
  const std::string old_a = zlib_of("a-old"), old_b = zlib_of("b-old");
  put_tile(id, "0_0", old_a);
  put_tile(id, "1_0", old_b);
  auto made = call("POST", url(id, "/versions"), R"({"label": "  first  "})");
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(made.body["n"], 1);
  EXPECT_EQ(made.body["label"], "first");
  // Two tile puts came before this, yet the revision is still the 1 of a new design: tile writes
  // do not move it.
  EXPECT_EQ(made.body["revision"], 1);
  // Shared through hard links.
  struct stat st {};
  // Layer bg is stored in folder 6267, its two bytes in hex (b is 62, g is 67).
  ASSERT_EQ(::stat((data_root() / "docs" / id / "versions" / "1" / "tiles" / "6267" / "0_0.z").c_str(), &st), 0);
  // One file with two names: the design's live tile and the version's.
  EXPECT_EQ(st.st_nlink, 2u);

  // Since both names share one inode, a put that wrote into the existing file would change version
  // 1 as well. The old bytes read back below show that the new tile takes over the name and leaves
  // the old inode to the version. The delete likewise removes just the design's own name.
  put_tile(id, "0_0", zlib_of("a-new"));
  ASSERT_EQ(call("DELETE", url(id, "/tiles/bg/1_0")).status, 200);
  EXPECT_EQ(call("GET", url(id, "/versions/1/tiles/bg/0_0")).raw, old_a);
  EXPECT_EQ(call("GET", url(id, "/versions/1/tiles/bg/1_0")).raw, old_b);
  EXPECT_EQ(call("GET", url(id, "/versions/1/tiles/bg/2_0")).status, 404);
  // A layer name of 49 characters gets the same 404 as a tile that was never put.
  EXPECT_EQ(call("GET", url(id, "/versions/1/tiles/" + std::string(49, 'a') + "/0_0")).status, 404);

  fs::create_directories(data_root() / "docs" / id / "versions" / "1" / "pictures");
  // Written front first but expected back first below, so the reply must not follow the order of
  // writing.
  for (const char* side : {"front", "back"}) platform::write_file_atomic(app().files(), data_root() / "docs" / id / "versions" / "1" / "pictures" / (std::string(side) + ".png"), "p");
  auto v = call("GET", url(id, "/versions/1"));
  ASSERT_EQ(v.status, 200);
  EXPECT_EQ(v.body["tiles"].size(), 2u);
  EXPECT_EQ(v.body["pictures"], (Json{"back", "front"}));
  EXPECT_EQ(v.body["doc"]["name"], "Mug");
  EXPECT_EQ(call("GET", url(id)).body["versions"], 1);
  EXPECT_EQ(call("GET", url(id, "/versions/0")).status, 404);
  EXPECT_EQ(call("GET", url(id, "/versions/2")).status, 404);
}

TEST_F(VersionsTest, BodyChecksAndAVersionHoleIsSkipped) {
  start();
  const std::string id = create();
  EXPECT_EQ(call("POST", url(id, "/versions"), "[1]").body["field"], "body");
  EXPECT_EQ(call("POST", url(id, "/versions"), Json{{"label", std::string(201, 'x')}}.dump()).body["field"], "label");
  EXPECT_EQ(call("POST", url(id, "/versions"), R"({"label": 5})").body["field"], "label");
  ASSERT_EQ(call("POST", url(id, "/versions")).status, 201);  // no body: an empty label
  // A version whose row update was lost: version 2 exists on disk while the row still counts 1.
  const fs::path versions = data_root() / "docs" / id / "versions";
  // The row says 1, so the next number would be 2, but that folder is taken and the new version
  // becomes 3. The row then goes from 1 straight to 3, level with the highest number on disk.
  fs::create_directories(versions / "2");
  platform::write_file_atomic(app().files(), versions / "2" / "version.json", R"({"n":2,"label":"","created_at":"x","revision":1})");
  platform::write_file_atomic(app().files(), versions / "2" / "doc.json", "{}");
  // A folder with a leading dot neither uses up number 3 nor appears in the list.
  fs::create_directories(versions / ".3.leftover");
  auto next = call("POST", url(id, "/versions"));
  ASSERT_EQ(next.status, 201) << next.raw;
  EXPECT_EQ(next.body["n"], 3);
  EXPECT_EQ(call("GET", url(id)).body["versions"], 3);
  std::vector<int> listed;
  auto all = call("GET", url(id, "/versions"));
  ASSERT_EQ(all.status, 200) << all.raw;
  for (const auto& r : all.body["versions"]) listed.push_back(r["n"]);
  EXPECT_EQ(listed, (std::vector<int>{1, 2, 3}));
  // A folder without its record is no version.
  fs::remove(versions / "1" / "version.json");
  // Folder 1 itself is still there. Without version.json it is gone both as a single version and
  // from the list, where 2 and 3 remain.
  EXPECT_EQ(call("GET", url(id, "/versions/1")).status, 404);
  EXPECT_EQ(call("GET", url(id, "/versions")).body["versions"].size(), 2u);
}

TEST_F(VersionsTest, CopiesWhenNoLinkCanBeMade) {
  std::atomic<int> attempts{0};
  // The returned errno makes the link fail as it would between two file systems. EXDEV leads to a
  // copy, whereas the ENOSPC of the next test ends the request.
  ta_.faults().before_link([&](const fs::path&, const fs::path&) {
    ++attempts;
    return EXDEV;
  });
  start();
  const std::string id = create();
  const std::string data = zlib_of("tile");
  put_tile(id, "0_0", data);
  ASSERT_EQ(call("POST", url(id, "/versions")).status, 201);
  // One tile gives one attempt: the refused link is not tried again, and the version's other files
  // are not linked.
  EXPECT_EQ(attempts.load(), 1);
  const fs::path copy = data_root() / "docs" / id / "versions" / "1" / "tiles" / "6267" / "0_0.z";
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(test::read_file(copy), data);
  // The copy keeps the source's file times.
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(data_root() / "docs" / id / "tiles" / "6267" / "0_0.z"));
  // Linking onto the file itself does nothing.
  designer::link_or_copy(app(), copy, copy);
  // Links are still refused here, so a copy that opened its target first would have emptied the
  // file. Unchanged bytes show that the call stopped before that.
  EXPECT_EQ(test::read_file(copy), data);
}

// A full disk at the link that shares a tile with a new version: the disk-full answer, no version
// made (no staging folder left, nor the versions folder the first version made, none counted); the
// same request makes version 1 once there is room, and a second refused keeps it.
TEST_F(VersionsTest, AFullDiskAtATilesLinkIsA507AndLeavesNoVersion) {
  start();
  const std::string id = create();
  put_tile(id, "0_0", zlib_of("tile"));
  const fs::path versions = data_root() / "docs" / id / "versions";
  ta_.faults().fail_links(ENOSPC);
  auto r = call("POST", url(id, "/versions"));
  ta_.faults().stop_failing();
  EXPECT_EQ(r.status, 507) << r.raw;
  EXPECT_EQ(r.body["error"], app().i18n.t(core::DISK_FULL_KEY)) << r.raw;
  EXPECT_FALSE(fs::exists(versions));
  // With no versions folder on disk the list is empty rather than an error.
  EXPECT_EQ(call("GET", url(id, "/versions")).body["versions"].size(), 0u);
  auto made = call("POST", url(id, "/versions"));
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(made.body["n"], 1);
  // Now version 1 exists, so the cleanup after the refusal may remove its own staging folder but
  // not the versions folder around it.
  ta_.faults().fail_links(ENOSPC);
  EXPECT_EQ(call("POST", url(id, "/versions")).status, 507);
  ta_.faults().stop_failing();
  std::vector<std::string> kept;
  // The iterator also returns names with a leading dot, so a staging folder left behind would show
  // up in kept.
  for (const auto& e : fs::directory_iterator(versions)) kept.push_back(e.path().filename().string());
  EXPECT_EQ(kept, std::vector<std::string>{"1"});
}

TEST_F(VersionsTest, EditLocksBetweenTwoDevices) {
  start();
  const std::string id = create();
  const std::string lock = url(id, "/lock");
  const Json before = call("GET", url(id)).body;
  // Each body must be refused under the named field. The last one shows that a label's length is
  // checked before trimming: 81 spaces are too long, although three spaces are accepted further
  // down as a blank label.
  struct Case {
    std::string body;
    const char* field;
  } bad[] = {{"", "body"}, {"[1]", "body"}, {"nope", "body"}, {R"({"device": "short"})", "device"},
             {Json{{"device", std::string(65, 'd')}}.dump(), "device"}, {R"({"device": "dev ice-1"})", "device"},
             {R"({"device": "dev.ice-1"})", "device"}, {Json{{"device", "device-A1"}, {"label", std::string(81, ' ')}}.dump(), "label"}};
  for (const auto& c : bad) EXPECT_EQ(call("POST", lock, c.body).body.value("field", ""), c.field) << c.body;

  auto a = call("POST", lock, Json{{"device", "device-A1"}, {"label", "   "}}.dump());
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["lock"]["device"], "device-A1");
  EXPECT_EQ(a.body["lock"]["label"], "127.0.0.1");  // a blank label names the caller's address
  // Just the JSON value true forces a takeover. These look-alikes are not refused as bad input;
  // they count as no force, so the live lock answers 409 and names its holder.
  for (const Json& force : {Json(1), Json("true"), Json(nullptr)}) {
    auto b = call("POST", lock, Json{{"device", "device-B1"}, {"force", force}}.dump());
    EXPECT_EQ(b.status, 409);
    EXPECT_EQ(b.body["lock"]["device"], "device-A1");
  }
  EXPECT_EQ(call("PUT", url(id), R"({"doc": {"schemaVersion": 1}})", device("device-B1")).body["code"], "locked");
  EXPECT_EQ(call("POST", url(id, "/versions"), "", device("device-B1")).status, 409);
  EXPECT_EQ(call("DELETE", lock, "", device("device-B1")).status, 409);
  EXPECT_EQ(call("DELETE", lock).status, 409);  // no device id: refused by any live lock
  auto taken = call("POST", lock, R"({"device": "device-B1", "force": true, "label": "B"})");
  ASSERT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body["lock"]["device"], "device-B1");
  // The same request was refused as locked before the takeover.
  EXPECT_EQ(call("PUT", url(id), R"({"doc": {"schemaVersion": 1}})", device("device-B1")).status, 200);
  auto freed = call("DELETE", lock, "", device("device-B1"));
  EXPECT_EQ(freed.status, 200);
  EXPECT_TRUE(freed.body["lock"].is_null());
  EXPECT_EQ(call("DELETE", lock).status, 200);  // nothing to unlock

  // An expired lock is no lock; the holder's next write renews it with its old start.
  auto conn = designer::designer_db(app());
  const double now = util::now_epoch();
  // Written straight into the row, to age the lock without waiting: taken 500 seconds ago and last
  // seen 121 seconds ago, which is past its lifetime.
  conn.execute("UPDATE designer_docs SET lock_device = 'device-A1', lock_label = 'A', lock_since = ?, lock_seen = ? WHERE id = ?",
               {now - 500, now - 121, id});
  EXPECT_TRUE(call("GET", url(id)).body["lock"].is_null());
  // A tile write carrying the holder's device id is enough to renew the lock; no lock request is
  // sent.
  ASSERT_EQ(call("PUT", url(id, "/tiles/bg/0_0"), zlib_of("x"), device("device-A1"), "application/octet-stream").status, 200);
  const Json renewed = call("GET", url(id)).body["lock"];
  EXPECT_EQ(renewed["device"], "device-A1");
  // The start is still 500 seconds back, so renewal moved the last-seen time and kept lock_since.
  // Both sides format the same now, which makes an exact comparison possible.
  EXPECT_EQ(renewed["since"], designer::designer_iso(now - 500));
  EXPECT_EQ(before["revision"], 1);
}

TEST_F(VersionsTest, SimultaneousLockRequestsGrantOne) {
  start();
  const std::string id = create();
  std::atomic<int> granted{0}, refused{0};
  std::vector<std::thread> threads;
  // The ids run from device-100 to device-105. They must differ, because a repeated id would be
  // the holder asking again and not a rival.
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      auto r = call("POST", url(id, "/lock"), Json{{"device", "device-" + std::to_string(100 + i)}}.dump());
      (r.status == 200 ? granted : refused)++;
    });
  for (auto& t : threads) t.join();
  // The counters are read after the joins, when no request is still running. Anything but a 200
  // counts as refused.
  EXPECT_EQ(granted.load(), 1);
  EXPECT_EQ(refused.load(), 5);
}

// Labels are trimmed of Unicode white space (an ideographic space, a no-break space, a line
// separator), not only of ASCII spaces.
TEST_F(VersionsTest, LabelsAreTrimmedOfUnicodeWhiteSpace) {
  start();
  const std::string id = create();
  // The white space at the ends takes two or three bytes a character in UTF-8. The plain space
  // after Proof and the two-byte letter behind it belong to the label and must survive.
  const std::string label = "\xE3\x80\x80Proof \xC3\xBC\xC2\xA0\xE2\x80\xA8";
  auto made = call("POST", url(id, "/versions"), Json{{"label", label}}.dump());
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(made.body["label"], "Proof \xC3\xBC");
  auto lock = call("POST", url(id, "/lock"), Json{{"device", "counter-pc"}, {"label", label}}.dump());
  ASSERT_EQ(lock.status, 200) << lock.raw;
  EXPECT_EQ(lock.body["lock"]["label"], "Proof \xC3\xBC") << lock.raw;
}

}  // namespace
}  // namespace tollmark::test
