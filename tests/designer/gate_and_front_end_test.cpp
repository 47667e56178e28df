// The designer's gate (shipped build, feature switch, rows not built yet) and the editor's front
// end: redirects, the not-built page, servable paths, cache policy and conditional replies.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <utility>

#include "designer_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

// Checks who may reach the designer and how the editor's built files are served. The gate tests
// change shipped_build and the dev_features setting on the running app and call the paths below,
// expecting a plain 404 while closed and a real handler while open. The front-end tests swap the
// resource folder for a temporary one, fill its dist folder with put and compare status, headers
// and body of the replies. Faults and file times changed between requests show that the replies
// follow the disk.
const char* const kGatedPaths[][2] = {
    {"GET", "/designer"},
    {"GET", "/designer/"},
    {"GET", "/designer/assets/app.js"},
    {"GET", "/api/designer/docs"},
    {"POST", "/api/designer/docs"},
    {"GET", "/api/designer/docs/0123456789abcdef0123456789abcdef/tiles"},
    {"POST", "/api/designer/docs/0123456789abcdef0123456789abcdef/lock"},
    {"GET", "/api/designer/printer"},
    {"GET", "/designer/font/0123456789abcdef"},
    {"POST", "/api/designer/fonts"},
    {"PUT", "/api/designer/profiles/mugs"},
    {"GET", "/api/designer/parts"},
    {"POST", "/api/designer/uploads"},          // not built yet
};

class DesignerGateTest : public DesignerTest {};

TEST_F(DesignerGateTest, ClosedDesignerAnswersThePlainNotFoundEverywhere) {
  start();
  for (bool shipped : {true, false}) {
    app().shipped_build = shipped;
    // Shipped: the feature setting does not matter. Development: the feature is off.
    app().settings.set("dev_features", shipped ? Json::array({"designer"}) : Json::array({"queue"}));
    for (const auto& [method, path] : kGatedPaths) {
      auto r = call(method, path, "{}");
      EXPECT_EQ(r.status, 404) << method << " " << path;
      EXPECT_TRUE(r.body.is_null()) << path << ": " << r.raw;  // never a JSON error object
      EXPECT_NE(r.raw.find("Not Found"), std::string::npos) << path;
    }
  }
  // Switching the feature on counts from the next request.
  app().settings.set("dev_features", Json::array({"designer"}));
  // The loop ended with shipped_build false, so the setting alone now decides, and no restart is
  // needed.
  EXPECT_EQ(call("GET", "/api/designer/docs").status, 200);
}

TEST_F(DesignerGateTest, EveryRowAnswersWithItsHandlerWhileOpen) {
  start();
  // The ids in these paths belong to nothing that was created, so a 404 or a refusal is a fine
  // answer. What must not come back is the placeholder reply for a row without a handler.
  const std::pair<const char*, const char*> rows[] = {
      {"GET", "/api/designer/jobs/j1"},
      {"POST", "/api/designer/docs/d1/place"},
      {"GET", "/api/designer/docs/d1/placed"},
      {"GET", "/api/designer/docs/d1/placed/p1/proxy"},
      {"POST", "/api/designer/uploads"},
      {"GET", "/api/designer/uploads/u1"},
      {"DELETE", "/api/designer/uploads/u1"},
      {"PUT", "/api/designer/uploads/u1/0"},
      {"POST", "/api/designer/uploads/u1/finish"},
      {"GET", "/api/designer/library"},
      {"GET", "/api/designer/library/i1/proxy"},
      {"POST", "/api/designer/docs/d1/compile"},
      {"GET", "/api/designer/docs/d1/compiled/c1.pdf"},
      {"POST", "/api/designer/docs/d1/send"},
      {"GET", "/api/designer/sends"},
      {"PUT", "/api/designer/docs/d1/versions/1/pictures/front"},
      {"GET", "/api/designer/docs/d1/versions/1/pictures/front"},
      {"GET", "/api/designer/segment/model"},
      {"GET", "/designer/models/m.onnx"},
      {"POST", "/api/designer/docs/d1/segment"},
  };
  for (const auto& [method, path] : rows) {
    auto r = call(method, path);
    EXPECT_NE(r.status, 501) << method << " " << path << ": " << r.raw;
    // Some replies are not JSON objects, and value() throws on those, hence the check first.
    EXPECT_NE(r.body.is_object() ? r.body.value("code", "") : "", "not_implemented") << method << " " << path;
  }
}

TEST_F(DesignerGateTest, BareDesignerRedirectsKeepingTheQuery) {
  start();
  auto r = call("GET", "/designer?mode=a&x=1");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers.find("Location")->second, "/designer/?mode=a&x=1");
  // Without a query the target ends at the slash, with no empty question mark.
  EXPECT_EQ(call("GET", "/designer").headers.find("Location")->second, "/designer/");
}

class FrontEndTest : public DesignerTest {
 protected:
  // The order matters: the base SetUp comes first because app() is used here, and the links are
  // made while resource_dir still names the real folder. Were it replaced first, each link would
  // point at itself.
  void SetUp() override {
    DesignerTest::SetUp();
    // The program's own front-end files, with a build folder of the test's own.
    for (const char* shared : {"templates", "static", "translations"})
      fs::create_directory_symlink(app().paths.resource_dir / shared, resources_.path() / shared);
    app().paths.resource_dir = resources_.path();
  }
  // Not created by SetUp, so a test that puts nothing runs without a build.
  fs::path dist() { return resources_.path() / "designer" / "dist"; }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((dist() / rel).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a request reads it.
    std::ofstream(dist() / rel, std::ios::binary) << text;
  }
  TempDir resources_{"designer-res"};
};

TEST_F(FrontEndTest, WithoutABuildEveryPageAnswersNotBuilt) {
  start();
  // Assets and unknown paths get the 503 as well, not a 404, and no-store keeps browsers from
  // holding on to it once a build exists.
  for (const char* path : {"/designer/", "/designer/assets/app.js", "/designer/nothing-here"}) {
    auto r = call("GET", path);
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.headers.find("Cache-Control")->second, "no-store");
    EXPECT_NE(r.raw.find("Designer not built"), std::string::npos);
  }
  put("logo.png", "png");  // a build folder without index.html
  EXPECT_EQ(call("GET", "/designer/").status, 503);
  // Now that the folder exists, a named file that is not in it is an ordinary 404, while the bare
  // page above still says not built.
  EXPECT_EQ(call("GET", "/designer/index.html").status, 404);
}

TEST_F(FrontEndTest, ServesBuildFilesByPathWithTheirCachePolicy) {
  put("index.html", "<!doctype html><title>x</title>");
  put("assets/app-4f2a.js", "console.log(1)");
  put("logo.png", "png");
  // Differs from the real assets folder by one capital, to show that the year-long cache policy
  // goes by the exact folder name; this file gets no-cache.
  put("Assets/app.js", "x");
  // This file and the next two exist on disk, so their 404 comes from the kind of name (.md, .map,
  // no extension) and not from absence.
  put("notes.md", "no");
  put("app.js.map", "no");
  put("README", "no");
  // A folder with a servable name must not be taken for a file.
  fs::create_directories(dist() / "folder.js");
  TempDir outside{"designer-out"};
  std::ofstream(outside.path() / "secret.js") << "secret";
  // The link's name lies inside the build, but it resolves to a file outside, and that is what
  // refuses it.
  fs::create_symlink(outside.path() / "secret.js", dist() / "leak.js");
  start();
  // type and cache matter for a 200 alone. The later rows ask for doubled slashes, dot segments, a
  // drive letter and encoded separators or NUL, all of which end as a 404, even where the path
  // would lead back to index.html.
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* cache;
  } cases[] = {
      {"/designer/", 200, "text/html", "no-cache"},
      {"/designer/index.html", 200, "text/html", "no-cache"},
      {"/designer/assets/app-4f2a.js", 200, "text/javascript", "public, max-age=31536000, immutable"},
      {"/designer/logo.png", 200, "image/png", "no-cache"},
      {"/designer/Assets/app.js", 200, "text/javascript", "no-cache"},
      {"/designer/LOGO.PNG", 404, "", ""},  // the disk here tells letter case apart
      {"/designer/notes.md", 404, "", ""},
      {"/designer/app.js.map", 404, "", ""},
      {"/designer/README", 404, "", ""},
      {"/designer/folder.js", 404, "", ""},
      {"/designer/leak.js", 404, "", ""},
      {"/designer/assets/", 404, "", ""},
      {"/designer/a//b.js", 404, "", ""},
      {"/designer/./index.html", 404, "", ""},
      {"/designer/assets/../index.html", 404, "", ""},
      {"/designer/assets%2F..%2Findex.html", 404, "", ""},
      {"/designer/a%5Cb.js", 404, "", ""},
      {"/designer/C:/x.js", 404, "", ""},
      {"/designer/%00.js", 404, "", ""},
  };
  for (const auto& c : cases) {
    auto r = call("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status != 200) continue;
    // Compared as a whole, so a charset added to the header would fail here.
    EXPECT_EQ(r.headers.find("Content-Type")->second, c.type) << c.path;
    EXPECT_EQ(r.headers.find("Cache-Control")->second, c.cache) << c.path;
    EXPECT_TRUE(r.headers.count("ETag")) << c.path;
    EXPECT_TRUE(r.headers.count("Last-Modified")) << c.path;
  }
}

// A build file whose place the disk cannot resolve is told as the disk's failure (without a path of
// this PC), neither served nor answered as missing; once the disk answers it is served again.
TEST_F(FrontEndTest, AFileWhosePlaceCannotBeResolvedIsToldNotMissing) {
  put("index.html", "<p>page</p>");
  put("assets/app.js", "1;");
  start();
  // Resolving any path that begins with the dist folder fails with EIO; 0 lets other paths
  // through.
  ta_.faults().before_real_path([this](const fs::path& p) { return p.string().find(dist().string()) == 0 ? EIO : 0; });
  for (const char* path : {"/designer/", "/designer/assets/app.js"}) {
    auto r = call("GET", path);
    EXPECT_EQ(r.status, 500) << path;
    // The error text must not carry the folder's location.
    EXPECT_EQ(r.raw.find(dist().string()), std::string::npos) << r.raw;
  }
  ta_.faults().stop_failing();
  EXPECT_EQ(call("GET", "/designer/assets/app.js").status, 200);
}

TEST_F(FrontEndTest, RevalidationAndRanges) {
  put("index.html", "0123456789");
  start();
  auto first = call("GET", "/designer/index.html");
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.headers.find("ETag")->second;
  const std::string modified = first.headers.find("Last-Modified")->second;

  auto again = call("GET", "/designer/index.html", "", {{"If-None-Match", etag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.raw.empty());
  // The bare page and index.html are the same file, so a date taken from one validates the other.
  EXPECT_EQ(call("GET", "/designer/", "", {{"If-Modified-Since", modified}}).status, 304);
  EXPECT_EQ(call("GET", "/designer/index.html", "", {{"If-None-Match", "\"other\""}}).status, 200);

  auto part = call("GET", "/designer/index.html", "", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(part.status, 206);
  // Both ends of a range are included: bytes 2 to 4 of the ten are three characters.
  EXPECT_EQ(part.raw, "234");
  EXPECT_EQ(part.headers.find("Content-Range")->second, "bytes 2-4/10");
  // The file has 10 bytes, so a range starting at 50 cannot be met. Connection: close ends the
  // reply without waiting for another request.
  auto [status, raw] = raw_request(ta_.port(), "GET /designer/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=50-\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status, 416) << raw;

  // A changed file gets a new tag.
  fs::last_write_time(dist() / "index.html", fs::last_write_time(dist() / "index.html") + std::chrono::seconds(5));
  // The text is unchanged and just the file time moved by five seconds, so the tag must depend on
  // the time too. An old tag then brings the full reply instead of a 304.
  auto changed = call("GET", "/designer/index.html", "", {{"If-None-Match", etag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.headers.find("ETag")->second, etag);
}

}  // namespace
}  // namespace tollmark::test
