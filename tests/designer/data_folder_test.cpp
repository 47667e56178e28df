// The designer's data folder beside the job database and the one-off move of older data into it.
#include <gtest/gtest.h>

#include <thread>

#include "designer/data_folder.hpp"
#include "designer_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "support/log_capture.hpp"
#include "platform/containment.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

// Old data lies in "designer" under the app's base folder and is expected in "designer-data" next
// to it.
class DataFolderTest : public DesignerTest {
 protected:
  fs::path old_place() { return ta_.base_dir() / "designer"; }
  void old_file(const std::string& rel, const std::string& text = "x") {
    fs::create_directories((old_place() / rel).parent_path());
    platform::write_file_atomic(app().files(), old_place() / rel, text);
  }
};

TEST_F(DataFolderTest, MovesKnownEntriesOnceAndLeavesTheRest) {
  // Design folders move only under a fitting name: 32 lowercase letters here pass, while 32
  // capitals or 31 letters stay behind.
  const std::string a(32, 'a'), b(32, 'b');
  old_file("docs/" + b + "/doc.json");
  old_file("docs/" + a + "/doc.json");
  old_file("docs/" + std::string(32, 'A') + "/doc.json");
  old_file("docs/" + std::string(31, 'c') + "/doc.json");
  old_file("docs/notes.txt");
  old_file("parts.json", "[]");
  old_file("uploads/u1/part");
  old_file("dist/index.html");
  old_file("src/main.js");
  LogCapture log;
  const fs::path root = designer::designer_data_root(app());
  EXPECT_EQ(root, ta_.base_dir() / "designer-data");  // beside the job database
  EXPECT_TRUE(fs::exists(root / "docs" / a / "doc.json"));
  EXPECT_TRUE(fs::exists(root / "docs" / b / "doc.json"));
  EXPECT_TRUE(fs::exists(root / "parts.json"));
  EXPECT_TRUE(fs::exists(root / "uploads" / "u1" / "part"));
  for (const char* stays : {"docs/notes.txt", "dist/index.html", "src/main.js"}) EXPECT_TRUE(fs::exists(old_place() / stays)) << stays;
  EXPECT_TRUE(fs::exists(old_place() / "docs" / std::string(32, 'A')));
  EXPECT_TRUE(fs::exists(old_place() / "docs" / std::string(31, 'c')));
  const std::string text = log.text();
  // The log names a design by its own path and other entries by their top name. b was written
  // before a, yet a has to come first, so the list does not depend on the order of creation.
  EXPECT_NE(text.find("Designer data moved from " + old_place().string() + " to " + root.string() + ": docs/" + a +
                      ", docs/" + b + ", parts.json, uploads"),
            std::string::npos)
      << text;

  // Once per process: older data that turns up later stays where it is.
  old_file("templates.json", "[]");
  designer::designer_data_root(app());
  EXPECT_FALSE(fs::exists(root / "templates.json"));
}

// A file system on which nothing leaves `from` by a rename, as between two volumes.
class OtherVolume : public platform::FileSystemWrapper {
 public:
  explicit OtherVolume(fs::path from) : FileSystemWrapper(std::make_shared<FaultyFileSystem>()), from_(std::move(from)) {}
  // Fails with the error a real rename gives between two volumes, but only when the source lies
  // within `from_`. Renames that start elsewhere go through, so a copy already on the new side can
  // still be renamed into place.
  std::error_code rename(const fs::path& a, const fs::path& b) override {
    if (platform::lies_within(a.string(), from_.string())) return std::make_error_code(std::errc::cross_device_link);
    return FileSystemWrapper::rename(a, b);
  }

 private:
  fs::path from_;
};

TEST_F(DataFolderTest, AMoveAcrossVolumesCopiesEachEntryWholeThenRemovesIt) {
  const std::string a(32, 'a');
  old_file("docs/" + a + "/doc.json", "{\"name\":\"Mug\"}");
  old_file("docs/" + a + "/tiles/art/0_0.z", "tile");
  old_file("parts.json", "[]");
  fs::create_directories(old_place() / "fonts");  // an empty folder moves as one
  // The link sits inside a design that does move, so the copy has to leave it out while the old
  // folder, link included, still goes away.
  fs::create_symlink("/etc/hostname", old_place() / "docs" / a / "elsewhere");
  const fs::path root = ta_.base_dir() / "designer-data";
  OtherVolume files(old_place());
  // Called directly rather than through designer_data_root, so that the test can hand in its own
  // file system.
  designer::migrate_designer_data(files, old_place(), root);
  EXPECT_EQ(*test::read_file(root / "docs" / a / "doc.json"), "{\"name\":\"Mug\"}");
  EXPECT_EQ(*test::read_file(root / "docs" / a / "tiles" / "art" / "0_0.z"), "tile");
  EXPECT_EQ(*test::read_file(root / "parts.json"), "[]");
  EXPECT_TRUE(fs::is_directory(root / "fonts"));
  std::error_code ec;
  // symlink_status looks at the link itself. A plain exists() follows it, and would report a
  // copied link as absent on a machine without the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "docs" / a / "elsewhere", ec))) << "a link is never copied";
  for (const fs::path& gone : {fs::path("docs") / a, fs::path("parts.json"), fs::path("fonts")})
    EXPECT_FALSE(fs::exists(fs::symlink_status(old_place() / gone, ec))) << gone;
  // Whatever temporary names the copy used on its way must be gone once the move returns.
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_FALSE(platform::is_temporary_name(e.path())) << e.path();
}

TEST_F(DataFolderTest, NeverMergesIntoAFolderThatHoldsDesignerData) {
  old_file("parts.json", "[]");
  old_file("fonts/f.ttf");
  fs::create_directories(ta_.base_dir() / "designer-data");
  // One designer file in the new folder is enough to stop the move. The old entries have other
  // names and would not collide, yet they stay, and the log says nothing.
  platform::write_file_atomic(app().files(), ta_.base_dir() / "designer-data" / "templates.json", "[]");
  LogCapture log;
  designer::designer_data_root(app());
  EXPECT_TRUE(fs::exists(old_place() / "parts.json"));
  EXPECT_FALSE(fs::exists(ta_.base_dir() / "designer-data" / "parts.json"));
  EXPECT_EQ(log.text().find("Designer data"), std::string::npos);
}

TEST_F(DataFolderTest, FirstRequestsTogetherMoveOnceAndWaitForTheMove) {
  old_file("docs/" + std::string(32, 'd') + "/doc.json", R"({"schemaVersion":1})");
  old_file("models/m.onnx");
  start();
  // Capture begins before the first request, because that request sets off the move whose log line
  // is counted below.
  LogCapture log;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element without a lock and the
  // vector is not reallocated under them.
  std::vector<int> statuses(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { statuses[static_cast<size_t>(i)] = call("GET", "/api/designer/docs/" + std::string(32, 'd') + "/tiles").status; });
  // Statuses and log are read only after the joins, when no thread writes to them any more.
  for (auto& t : threads) t.join();
  // No row for the moved design: each request saw the moved folder and answered 404 from the table.
  for (int s : statuses) EXPECT_EQ(s, 404);
  const std::string text = log.text();
  size_t lines = 0;
  for (size_t at = text.find("Designer data moved"); at != std::string::npos; at = text.find("Designer data moved", at + 1)) ++lines;
  // Eight requests, one line: a second move, or one begun before the first had ended, would show
  // up here.
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(fs::exists(ta_.base_dir() / "designer-data" / "models" / "m.onnx"));
}

}  // namespace
}  // namespace tollmark::test
