// The stored things of the library and of placement (an upload's record and file, its proxy, a
// placement's record and proxy) when the disk cannot read one, a folder stands in its place or it
// has gone while its record remains: every GET and write over HTTP tells it with a code and a
// sentence, never a path of this PC, never a default answer or "not found" for what is there; the
// listings name what they cannot read; and a GET changes nothing on the disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

#include "designer/place/upload_store.hpp"
#include "../read_faults.hpp"
#include "place_fixture.hpp"

namespace tollmark::test {
namespace {

class LibraryReadFaultsTest : public PlaceTest {
 protected:
  void SetUp() override {
    PlaceTest::SetUp();
    start();
  }
  // What one case works on: a finished upload with its proxy, and a design with one placement.
  struct Things {
    std::string item, upload, doc, place;
    fs::path upload_dir, place_dir;
  };
  Things make_things() {
    Things t;
    t.item = upload(png_of(), "art.png", "image");
    t.upload = t.item.substr(2);
    t.upload_dir = designer::place_upload_dir(app(), t.upload);
    EXPECT_TRUE(platform::write_file_atomic(app().files(), t.upload_dir / "proxy.png", "png").ok());
    t.doc = create();
    t.place = util::uuid4_hex();
    t.place_dir = data_root() / "docs" / t.doc / "originals" / t.place;
    fs::create_directories(t.place_dir);
    EXPECT_TRUE(platform::write_file_atomic(app().files(), t.place_dir / "place.json",
                                            Json{{"place_id", t.place}, {"placed_at", "2026-01-01T00:00:00Z"}}.dump())
                    .ok());
    EXPECT_TRUE(platform::write_file_atomic(app().files(), t.place_dir / "proxy.png", "png").ok());
    return t;
  }
  static std::string png_of() { return std::string("\x89PNG\r\n\x1a\n", 8) + "not decoded here"; }
  void spoil(Spoil how, const fs::path& file) { test::spoil(ta_.faults(), how, file); }
};

TEST_F(LibraryReadFaultsTest, EveryRoadToAStoredThingTellsWhatTheDiskSaid) {
  using Check = std::function<void(const Things&, const Json&)>;
  // The library lists the upload / names it as unreadable / has nothing of it.
  const auto listed = [](const Things& t, const Json& body) {
    ASSERT_EQ(body["uploads"].size(), 1u) << body;
    EXPECT_EQ(body["uploads"][0]["id"], t.item);
    EXPECT_FALSE(body.contains("unreadable")) << body;
  };
  const auto named = [](const char* reason) {
    return Check([reason](const Things& t, const Json& body) {
      EXPECT_EQ(body["uploads"], Json::array()) << body;
      EXPECT_EQ(body["unreadable"], (Json::array({Json{{"id", t.item}, {"reason", reason}}}))) << body;
    });
  };
  const auto none = [](const Things&, const Json& body) {
    EXPECT_EQ(body["uploads"], Json::array()) << body;
    EXPECT_FALSE(body.contains("unreadable")) << body;
  };
  const auto placed_named = [](const char* reason) {
    return Check([reason](const Things& t, const Json& body) {
      EXPECT_EQ(body["placed"], Json::array()) << body;
      EXPECT_EQ(body["unreadable"], (Json::array({Json{{"place_id", t.place}, {"reason", reason}}}))) << body;
    });
  };
  enum Of { upload_dir, place_dir };
  const struct {
    Of of;
    const char* file;
    Spoil how;
    const char* method;
    const char* path;  // {item}, {upload}, {doc} and {place} filled in
    int status;        // 500 / 503: told as a file that cannot be read, with the disk's reason
    const char* code;  // for a 404
    Check check;       // for a 200
  } cases[] = {
      // An upload's record.
      {upload_dir, "meta.json", Spoil::eio, "GET", "/api/designer/library", 200, "", named("Input/output error")},
      {upload_dir, "meta.json", Spoil::eio, "GET", "/api/designer/library/{item}/proxy", 500, "", nullptr},
      {upload_dir, "meta.json", Spoil::eio, "GET", "/api/designer/uploads/{upload}", 503, "", nullptr},
      {upload_dir, "meta.json", Spoil::eio, "DELETE", "/api/designer/uploads/{upload}", 503, "", nullptr},
      {upload_dir, "meta.json", Spoil::eio, "POST", "/api/designer/uploads/{upload}/finish", 503, "", nullptr},
      {upload_dir, "meta.json", Spoil::eio, "PUT", "/api/designer/uploads/{upload}/0", 503, "", nullptr},
      {upload_dir, "meta.json", Spoil::eio, "POST", "/api/designer/docs/{doc}/place", 500, "", nullptr},
      {upload_dir, "meta.json", Spoil::eacces, "GET", "/api/designer/library", 200, "", named("Permission denied")},
      {upload_dir, "meta.json", Spoil::eacces, "GET", "/api/designer/library/{item}/proxy", 500, "", nullptr},
      {upload_dir, "meta.json", Spoil::folder, "GET", "/api/designer/library", 200, "", named("Is a directory")},
      {upload_dir, "meta.json", Spoil::folder, "GET", "/api/designer/library/{item}/proxy", 500, "", nullptr},
      {upload_dir, "meta.json", Spoil::folder, "GET", "/api/designer/uploads/{upload}", 503, "", nullptr},
      {upload_dir, "meta.json", Spoil::gone, "GET", "/api/designer/library", 200, "", none},
      {upload_dir, "meta.json", Spoil::gone, "GET", "/api/designer/library/{item}/proxy", 404, "library_item_not_found", nullptr},
      {upload_dir, "meta.json", Spoil::gone, "GET", "/api/designer/uploads/{upload}", 404, "upload_not_found", nullptr},
      // An upload's file: still listed, never "no such item".
      {upload_dir, "data", Spoil::eio, "GET", "/api/designer/library", 200, "", listed},
      {upload_dir, "data", Spoil::eio, "GET", "/api/designer/library/{item}/proxy", 500, "", nullptr},
      {upload_dir, "data", Spoil::eio, "POST", "/api/designer/docs/{doc}/place", 500, "", nullptr},
      {upload_dir, "data", Spoil::folder, "GET", "/api/designer/library/{item}/proxy", 500, "", nullptr},
      {upload_dir, "data", Spoil::folder, "POST", "/api/designer/docs/{doc}/place", 500, "", nullptr},
      {upload_dir, "data", Spoil::gone, "GET", "/api/designer/library/{item}/proxy", 404, "library_item_not_found", nullptr},
      // An upload's proxy: never made again over one the disk cannot show.
      {upload_dir, "proxy.png", Spoil::eio, "GET", "/api/designer/library/{item}/proxy", 500, "", nullptr},
      {upload_dir, "proxy.png", Spoil::eacces, "GET", "/api/designer/library/{item}/proxy", 500, "", nullptr},
      {upload_dir, "proxy.png", Spoil::folder, "GET", "/api/designer/library/{item}/proxy", 500, "", nullptr},
      // A placement's record and proxy.
      {place_dir, "place.json", Spoil::eio, "GET", "/api/designer/docs/{doc}/placed", 200, "", placed_named("Input/output error")},
      {place_dir, "place.json", Spoil::eacces, "GET", "/api/designer/docs/{doc}/placed", 200, "", placed_named("Permission denied")},
      {place_dir, "place.json", Spoil::folder, "GET", "/api/designer/docs/{doc}/placed", 200, "", placed_named("Is a directory")},
      {place_dir, "proxy.png", Spoil::eio, "GET", "/api/designer/docs/{doc}/placed/{place}/proxy", 500, "", nullptr},
      {place_dir, "proxy.png", Spoil::eacces, "GET", "/api/designer/docs/{doc}/placed/{place}/proxy", 500, "", nullptr},
      {place_dir, "proxy.png", Spoil::folder, "GET", "/api/designer/docs/{doc}/placed/{place}/proxy", 500, "", nullptr},
      {place_dir, "proxy.png", Spoil::gone, "GET", "/api/designer/docs/{doc}/placed/{place}/proxy", 404, "placement_not_found", nullptr},
  };
  for (const auto& c : cases) {
    // Each case on things of its own, the earlier ones' uploads gone.
    fs::remove_all(data_root() / "uploads");
    const Things t = make_things();
    SCOPED_TRACE(std::string(c.file) + ", " + spoil_name(c.how) + ": " + c.method + " " + c.path);
    spoil(c.how, (c.of == upload_dir ? t.upload_dir : t.place_dir) / c.file);
    std::string path = c.path;
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"{item}", t.item}, {"{upload}", t.upload}, {"{doc}", t.doc}, {"{place}", t.place}})
      if (const auto at = path.find(key); at != std::string::npos) path.replace(at, key.size(), value);
    const std::string method = c.method;
    std::string body;
    if (path.ends_with("/place"))
      body = Json{{"item", t.item}, {"layer_id", "art"}, {"width_in", 3.0 / 72}, {"height_in", 2.0 / 72}, {"ppi", 72}}.dump();
    const auto before = names_below(data_root());
    auto r = method == "PUT" ? call(method, path, "x", device("device-one"), "application/octet-stream")
                             : call(method, path, body, device("device-one"));
    EXPECT_EQ(r.status, c.status) << r.raw;
    ASSERT_TRUE(r.body.is_object()) << r.raw;
    if (c.status >= 500) {
      EXPECT_EQ(r.body.value("code", ""), "file_unreadable") << r.raw;
      const std::string reason = r.body.value(c.status == 503 ? "e" : "reason", "");
      EXPECT_FALSE(reason.empty()) << r.raw;
      EXPECT_NE(r.body.value("error", "").find(reason), std::string::npos) << r.raw;
    } else if (c.status == 404) {
      EXPECT_EQ(r.body.value("code", ""), c.code) << r.raw;
      EXPECT_FALSE(r.body.value("error", "").empty()) << r.raw;
    } else if (c.check) {
      c.check(t, r.body);
    }
    EXPECT_EQ(r.raw.find(ta_.base_dir().string()), std::string::npos) << r.raw;
    if (method == "GET") {
      EXPECT_EQ(names_below(data_root()), before);
    }
    // A write refused for a record it could not read changed nothing either.
    if (c.status >= 500 && method != "GET") {
      EXPECT_EQ(names_below(data_root()), before);
    }
    ta_.faults().stop_failing();
  }
}

// The start's sweep removes an old upload folder that holds no record (a start cut off before it
// wrote one), never one whose record the disk cannot read now: that upload is still there.
TEST_F(PlaceTest, TheStartsSweepKeepsAnUploadWhoseRecordCannotBeRead) {
  const struct {
    const char* name;
    bool record;  // a record is written (and made unreadable)
    int error;    // the read's error, 0 for none
    bool kept;
  } cases[] = {
      {"no record", false, 0, false},
      {"the disk fails the record's reads", true, EIO, true},
      {"no permission to open the record", true, EACCES, true},
  };
  std::vector<fs::path> folders;
  for (const auto& c : cases) {
    const fs::path dir = designer::place_upload_dir(app(), util::uuid4_hex());
    fs::create_directories(dir);
    ASSERT_TRUE(platform::write_file_atomic(app().files(), dir / "data", "x").ok());
    if (c.record) {
      const Json meta = {{"state", "done"}, {"name", "a.png"}, {"kind", "image"}, {"bytes", 1}, {"file", "data"},
                         {"created_at", "2026-01-01T00:00:00Z"}, {"finished_at", "2026-01-01T00:00:00Z"}};
      ASSERT_TRUE(platform::write_file_atomic(app().files(), dir / "meta.json", meta.dump()).ok());
    }
    // Older than an idle upload.
    fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::hours(3));
    folders.push_back(dir);
  }
  // One fault at a time: a start for each case.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.error == EIO) ta_.faults().fail_reads_under(folders[i] / "meta.json", EIO);
    if (c.error == EACCES) ta_.faults().fail_opens_under(folders[i] / "meta.json", EACCES);
    if (i > 0) {
      ta_.restart();
      SetUp();
    }
    start();
    // A new upload makes the table load, whatever the start did.
    EXPECT_EQ(call("POST", "/api/designer/uploads", Json{{"name", "b.png"}, {"bytes", 1}}.dump()).status, 201);
    EXPECT_EQ(fs::exists(folders[i]), c.kept);
    ta_.faults().stop_failing();
  }
  // Readable again, the kept uploads are as they were.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(fs::exists(folders[i] / "meta.json"), cases[i].kept) << cases[i].name;
}

// A proxy whose file the disk cannot read is no damaged file: its job fails as file_unreadable and
// leaves no failure marker, so that the proxy is tried again, not "No preview" for good.
TEST_F(LibraryReadFaultsTest, AProxyJobThatCannotReadItsFileMarksNothing) {
  const std::string item = upload("%PDF-1.4\nnot read\n", "a.pdf", "pdf");
  const fs::path dir = designer::place_upload_dir(app(), item.substr(2));
  ta_.faults().fail_opens_under(dir / "data", EACCES);
  const std::string url = "/api/designer/library/" + item + "/proxy";
  auto first = call("GET", url);
  ASSERT_EQ(first.status, 202) << first.raw;
  const Json job = wait_job(first.body["job"].get<std::string>());
  EXPECT_EQ(job["state"], "failed");
  EXPECT_EQ(job["error"], (Json{{"code", "file_unreadable"}})) << job;
  EXPECT_FALSE(fs::exists(dir / "proxy.failed"));
  auto again = call("GET", url);
  ASSERT_EQ(again.status, 202) << again.raw;
  wait_job(again.body["job"].get<std::string>());
}

}  // namespace
}  // namespace tollmark::test
