// Per-file settings and notes through HTTP on a real job database: the folder key, legacy rows
// without a folder, refusals, and the print modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "isi/media_types.hpp"
#include "jobs/art_folders/file_settings.hpp"
#include "jobs/art_folders/jobs_http.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "core/http.hpp"

namespace tollmark::jobs {
namespace {

class FileSettingsRoutes : public test::JobsHttpTest {
 protected:
  // The art folders D:\A, D:\B, D:\X and D:\Y, each holding a.pdf (a value is kept only for a
  // file that is there).
  void SetUp() override {
    // The base SetUp gives the app its own settings path, so it runs before art_folders is set
    // below.
    JobsHttpTest::SetUp();
    Json pinned = Json::array();
    for (const char* name : {"A", "B", "X", "Y"}) {
      // The directory "D" under the temporary root plays drive D:, which is why the pinned names
      // are Windows paths such as D:\A while the files are made under drives_.
      std::filesystem::create_directories(drives_.path() / "D" / name);
      std::ofstream(drives_.path() / "D" / name / "a.pdf") << "%PDF-1.4\n";
      pinned.push_back(std::string("D:\\") + name);
    }
    app().settings.set("art_folders", pinned);
    start();
  }
  // Only the folder is percent-encoded. Part and file go in as given, so a caller can pass
  // "Cups/12oz" as two path segments or "%00" as an encoded byte. An empty folder leaves the query
  // out altogether instead of sending an empty one.
  static std::string url(const std::string& kind, const std::string& part, const std::string& file,
                         const std::string& folder = "") {
    return "/api/" + kind + "/" + part + "/" + file + (folder.empty() ? "" : "?folder=" + core::url_encode(folder));
  }
  // A failed status is an EXPECT because gtest's fatal ASSERT cannot be used in a function that
  // returns a value; the body is returned either way.
  Json settings_at(const std::string& folder, const std::string& part = "Cups", const std::string& file = "a.pdf") {
    auto r = call("GET", url("file-settings", part, file, folder));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  // The column is a parameter because the two tables differ in it: "settings" holds JSON text,
  // "note" plain text.
  void legacy_row(const std::string& table, const std::string& column, const std::string& value,
                  const std::string& part = "Cups", const std::string& file = "a.pdf") {
    insert_row(table, {{"folder", ""}, {"part_name", part}, {"filename", file}, {column, value},
                       {"updated_at", "2025-01-01 00:00:00"}});
  }

  // drives_ must stay declared before drive_root_, whose initialiser reads its path. Members are
  // also built before SetUp runs, so the variable is already set when the app is prepared.
  test::TempDir drives_;
  test::ScopedEnv drive_root_{"QUARVEL_DRIVE_ROOT", drives_.path().string()};
};

// D:\Art is not among the folders made in SetUp, yet the read answers 200: reading, unlike
// writing, does not ask for the file to be there.
TEST_F(FileSettingsRoutes, NothingStoredAnswersEmpty) {
  EXPECT_EQ(settings_at("D:\\Art"), Json({{"settings", Json::object()}, {"has_settings", false}}));
  EXPECT_EQ(call("GET", url("file-notes", "Cups", "a.pdf")).body, Json({{"note", ""}}));
}

// The legacy row answers for both A and B with copies 3. Writing copies 5 for A stores a row for A
// and removes the legacy one, so B and the empty folder then have nothing.
TEST_F(FileSettingsRoutes, LegacyRowAnswersEveryFolderUntilARealFolderWrites) {
  legacy_row("file_settings", "settings", R"({"copies": 3})");
  EXPECT_EQ(settings_at("D:\\A")["settings"], Json({{"copies", 3}}));
  EXPECT_EQ(settings_at("D:\\B")["has_settings"], true);
  auto r = call("POST", url("file-settings", "Cups", "a.pdf", "D:\\A"), Json{{"settings", {{"copies", 5}}}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, Json({{"saved", true}}));
  EXPECT_EQ(settings_at("D:/a/")["settings"], Json({{"copies", 5}}));  // same key: case and separators fold
  EXPECT_EQ(settings_at("D:\\B")["has_settings"], false);
  EXPECT_EQ(settings_at("")["has_settings"], false);
}

// The delete names A, which has no row of its own, and still answers deleted. The legacy row has
// to go too, or A would go on reading copies 1 through it.
TEST_F(FileSettingsRoutes, DeleteRemovesTheFolderRowAndTheLegacyRowOnly) {
  legacy_row("file_settings", "settings", R"({"copies": 1})");
  ASSERT_EQ(call("POST", url("file-settings", "Cups", "a.pdf", "D:\\B"), Json{{"settings", {{"x", 1}}}}).status, 200);
  // Put back because the write for B has just removed the first legacy row; without it the delete
  // would have nothing to remove.
  legacy_row("file_settings", "settings", R"({"copies": 1})");
  auto r = call("DELETE", url("file-settings", "Cups", "a.pdf", "D:\\A"));
  EXPECT_EQ(r.body, Json({{"deleted", true}}));
  EXPECT_EQ(settings_at("D:\\A")["has_settings"], false);
  EXPECT_EQ(settings_at("D:\\B")["settings"], Json({{"x", 1}}));
}

TEST_F(FileSettingsRoutes, EmptyFolderNeverFallsBackAndKeysAreExact) {
  legacy_row("file_settings", "settings", R"({"m": 2})", "Cups/12oz", "front.pdf");
  // A write names the folder of a file that is there.
  EXPECT_EQ(call("POST", url("file-settings", "Cups/12oz", "front.pdf"), Json{{"settings", {{"m", 3}}}}).status, 404);
  // Part and file names match by exact case, unlike folders, where D:/a/ and D:\A are one key.
  EXPECT_EQ(settings_at("", "cups/12oz", "front.pdf")["has_settings"], false);
  EXPECT_EQ(settings_at("", "Cups/12oz", "Front.pdf")["has_settings"], false);
  // Still 2, not 3, so the refused write left the row as it was.
  EXPECT_EQ(settings_at("", "Cups/12oz", "front.pdf")["settings"], Json({{"m", 2}}));
}

TEST_F(FileSettingsRoutes, RefusalsChangeNothing) {
  struct Case {
    const char* method;
    std::string path;
    // Held as text so that call() takes its string overload and broken JSON such as "{not json" is
    // sent as it stands.
    std::string body;
    int status;
  } cases[] = {
      {"POST", url("file-settings", "Cups", "a.pdf"), R"({})", 400},
      {"POST", url("file-settings", "Cups", "a.pdf"), R"({"settings": {}})", 400},
      {"POST", url("file-settings", "Cups", "a.pdf"), R"({"settings": []})", 400},
      {"POST", url("file-settings", "Cups", "a.pdf"), R"([{"settings": {"a": 1}}])", 400},
      {"POST", url("file-settings", "Cups", "a.pdf"), R"("text")", 400},
      {"POST", url("file-settings", "Cups", "a.pdf"), "{not json", 400},
      {"POST", url("file-notes", "Cups", "a.pdf"), R"({"note": null})", 400},
      {"POST", url("file-notes", "Cups", "a.pdf"), R"({"note": ["x"]})", 400},
      {"POST", url("file-notes", "Cups", "a.pdf"), R"(7)", 400},
      {"POST", url("file-notes", "Cups", "a.pdf"), R"({})", 400},
      {"POST", url("file-notes", "Cups", "a.pdf"), R"({"notes": "x"})", 400},
      {"POST", url("file-settings", "Cups", "a.pdf", "quarvel-example:demo"), R"({"settings": {"a": 1}})", 403},
      {"DELETE", url("file-settings", "Cups", "a.pdf", "quarvel-example:demo"), "", 403},
      {"POST", url("file-notes", "Cups", "a.pdf", "quarvel-example:demo"), R"({"note": "x"})", 403},
  };
  // The 400 cases name no folder, and a well-formed write without one gets 404 elsewhere in these
  // tests, so they also show that the body is judged first. The 403 cases carry good bodies,
  // leaving the folder as the ground for refusal.
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.raw;
    EXPECT_TRUE(r.body.contains("error")) << r.raw;
  }
  auto conn = app().db.connect();
  // Counting the whole table catches a row stored under any key, which reading back one file would
  // miss.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM file_settings"), Json(0));
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM file_notes"), Json(0));
  EXPECT_EQ(settings_at("quarvel-example:demo")["has_settings"], false);  // reads answer normally
}

// A file name no file of a folder can have is refused by its text: one with a NUL or a control
// byte in it (cut at the NUL, it named a.pdf, which then took a note of its own), and one past the
// longest name a file may have (413 naming the field and the limit, not a 500 of a look of the
// disk that failed on it). Nothing is stored for either.
TEST_F(FileSettingsRoutes, FileNamesNoFileCanHaveAreRefused) {
  struct Case {
    const char* what;
    std::string file;  // as it goes into the URL
    int status;
    // The defaults suit the file name cases; field and max are compared only when the status is
    // 413.
    std::string part = "Cups";
    const char* field = "filename";
    size_t max = FILE_NAME_MAX_BYTES;
  };
  const std::vector<Case> cases = {
      {"NUL", "a.pdf%00.pdf", 404},
      {"NUL at the end", "a.pdf%00", 404},
      {"control bytes", "a.pdf%01%1B", 404},
      {"a line break", "a.pdf%0D%0AX", 404},
      {"past the longest name", std::string(FILE_NAME_MAX_BYTES + 1, 'n'), 413},
      {"10,000 bytes", std::string(10000, 'n'), 413},
      {"a part past the longest part name", "a.pdf", 413, std::string(isi::PART_NAME_MAX + 1, 'p'), "part_name", isi::PART_NAME_MAX},
      {"a part of 10,000 bytes", "a.pdf", 413, std::string(10000, 'p'), "part_name", isi::PART_NAME_MAX},
  };
  // Both routes get all eight cases, 16 posts in all, so a name check added to one route alone
  // would fail here.
  for (const auto& k : cases)
    for (const char* kind : {"file-settings", "file-notes"}) {
      SCOPED_TRACE(std::string(kind) + ": " + k.what);
      // The body is valid for its route, so the refusal can only come from the name.
      const Json body = std::string(kind) == "file-notes" ? Json{{"note", "x"}} : Json{{"settings", {{"a", 1}}}};
      auto r = call("POST", url(kind, k.part, k.file, "D:\\A"), body);
      EXPECT_EQ(r.status, k.status) << r.raw;
      EXPECT_TRUE(r.body.contains("code")) << r.raw;
      if (k.status == 413) {
        // value() with a default turns a missing field into a failed comparison instead of an
        // exception.
        EXPECT_EQ(r.body.value("field", ""), k.field) << r.raw;
        EXPECT_EQ(r.body.value("max", 0), k.max) << r.raw;
      }
    }
  auto conn = app().db.connect();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM file_settings"), Json(0));
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM file_notes"), Json(0));
  // The file's own name still takes a note.
  EXPECT_EQ(call("POST", url("file-notes", "Cups", "a.pdf", "D:\\A"), Json{{"note", "x"}}).status, 200);
}

TEST_F(FileSettingsRoutes, WritesTakeOnlyBodiesDeclaredAsJson) {
  struct Case {
    const char* kind;
    const char* body;
    const char* type;
  } cases[] = {
      {"file-settings", R"({"settings": {"a": 1}})", "text/plain"},
      {"file-settings", R"({"settings": {"a": 1}})", "application/x-www-form-urlencoded"},
      {"file-settings", "", "text/plain"},
      {"file-notes", R"({"note": "x"})", "text/plain"},
      {"file-notes", R"({"note": "x"})", "application/xml"},
  };
  // Posts directly through the client because call() has no parameter for the content type.
  auto c = ta_.client();
  const httplib::Headers origin = {{"Origin", "http://127.0.0.1:" + std::to_string(ta_.port())}};
  for (const auto& k : cases) {
    auto r = c->Post(url(k.kind, "Cups", "a.pdf", "D:\\A"), origin, k.body, k.type);
    // An httplib result is empty when no reply came, and reading its status would then be invalid,
    // so the test stops here first.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415) << k.kind << " " << k.type;
  }
  auto conn = app().db.connect();
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM file_settings"), Json(0));
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM file_notes"), Json(0));
  // The same address and headers succeed once the type is JSON, and the charset parameter after it
  // does no harm.
  auto ok = c->Post(url("file-notes", "Cups", "a.pdf", "D:\\A"), origin, R"({"note": "x"})",
                    "application/json; charset=utf-8");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(FileSettingsRoutes, NotesAreStoredAsSentEmptyIncluded) {
  legacy_row("file_notes", "note", "legacy words");
  EXPECT_EQ(call("GET", url("file-notes", "Cups", "a.pdf", "D:\\X")).body["note"], "legacy words");
  // The outer spaces and the multi-byte letters must come back unchanged, so the note is neither
  // trimmed nor re-encoded.
  ASSERT_EQ(call("POST", url("file-notes", "Cups", "a.pdf", "D:\\X"), Json{{"note", "  ünïcode  "}}).status, 200);
  EXPECT_EQ(call("GET", url("file-notes", "Cups", "a.pdf", "d:/x")).body["note"], "  ünïcode  ");
  // An empty note is a value to store, unlike a null note or a missing key, which get 400.
  ASSERT_EQ(call("POST", url("file-notes", "Cups", "a.pdf", "D:\\X"), Json{{"note", ""}}).status, 200);
  EXPECT_EQ(call("GET", url("file-notes", "Cups", "a.pdf", "D:\\X")).body["note"], "");
  EXPECT_EQ(call("GET", url("file-notes", "Cups", "a.pdf", "D:\\Y")).body["note"], "");  // legacy row gone
}

TEST_F(FileSettingsRoutes, StoredTextThatIsNotJsonReadsAsNoSettingsWithAWarning) {
  // Inserted directly because the route refuses a body that does not parse.
  legacy_row("file_settings", "settings", "{broken");
  // The capture must exist before the read, since the warning is logged while the row is being
  // read.
  test::LogCapture logs;
  EXPECT_EQ(settings_at("D:\\A"), Json({{"settings", Json::object()}, {"has_settings", false}}));
  EXPECT_TRUE(logs.contains("a.pdf")) << logs.text();
}

TEST_F(FileSettingsRoutes, PrintModesAreTheFixedSix) {
  Json modes = call("GET", "/api/print-modes").body["modes"];
  // Fatal on a wrong count, so the loop below works on a list of the expected length.
  ASSERT_EQ(modes.size(), 6u);
  std::vector<int> values;
  for (const auto& m : modes) {
    values.push_back(m["value"].get<int>());
    // The label is built from the number just read: value 4 must be labelled "4 OPP".
    EXPECT_EQ(m["label"], std::to_string(values.back()) + " OPP");
  }
  // Comparing whole vectors fixes the order as well as the values; 5 and 7 are not offered.
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 6, 8}));
}

}  // namespace
}  // namespace tollmark::jobs
