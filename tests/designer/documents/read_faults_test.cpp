// The stored files of a design (its document, a version's record and document, its tiles, a
// version's pictures, a compiled PDF) when the disk cannot read one, a folder stands in its place or
// it has gone while the design still names it: every GET and write over HTTP tells it with a code
// and a sentence, never a path of this PC, never an empty or default answer, never "not found" for
// a file that is there; and a GET changes nothing on the disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "../designer_fixture.hpp"
#include "../read_faults.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

class DesignReadFaultsTest : public DesignerTest {
 protected:
  // A design with a tile, a version (with a picture) and a compiled PDF; its id.
  std::string full_design() {
    const std::string id = create();
    const std::string url = "/api/designer/docs/" + id;
    EXPECT_EQ(call("PUT", url + "/tiles/bg/0_0", zlib_of("pixels"), {}, "application/octet-stream").status, 200);
    EXPECT_EQ(call("POST", url + "/versions").status, 201);
    const fs::path folder = data_root() / "docs" / id;
    fs::create_directories(folder / "versions" / "1" / "pictures");
    EXPECT_TRUE(platform::write_file_atomic(app().files(), folder / "versions" / "1" / "pictures" / "front.png", "png").ok());
    fs::create_directories(folder / "compiled");
    EXPECT_TRUE(platform::write_file_atomic(app().files(), folder / "compiled" / (std::string(32, 'c') + ".pdf"), "%PDF-").ok());
    return id;
  }
  void spoil(Spoil how, const fs::path& file) { test::spoil(ta_.faults(), how, file); }
};

TEST_F(DesignReadFaultsTest, EveryRoadToAStoredFileTellsWhatTheDiskSaid) {
  start();
  const std::string pdf = std::string(32, 'c') + ".pdf";
  const struct {
    const char* file;  // below the design's folder
    Spoil how;
    const char* method;
    const char* path;  // after the design's URL
    int status;        // 500: told as a file that cannot be read, its code and the disk's reason
    const char* code;  // for another status, or a write's own failure; "" for 200
  } cases[] = {
      {"doc.json", Spoil::eio, "GET", "", 500, ""},
      {"doc.json", Spoil::eio, "GET", "/tiles", 500, ""},
      {"doc.json", Spoil::eio, "PUT", "", 500, ""},
      {"doc.json", Spoil::gone, "GET", "", 404, "design_not_found"},
      // A version's record: never a list without it, nor "no such version".
      {"versions/1/version.json", Spoil::eio, "GET", "/versions", 500, ""},
      {"versions/1/version.json", Spoil::eio, "GET", "/versions/1", 500, ""},
      {"versions/1/version.json", Spoil::eio, "GET", "/versions/1/tiles/bg/0_0", 500, ""},
      {"versions/1/version.json", Spoil::eio, "GET", "/versions/1/pictures/front", 500, ""},
      {"versions/1/version.json", Spoil::eacces, "GET", "/versions", 500, ""},
      {"versions/1/version.json", Spoil::eacces, "GET", "/versions/1", 500, ""},
      {"versions/1/version.json", Spoil::folder, "GET", "/versions", 500, ""},
      {"versions/1/version.json", Spoil::folder, "GET", "/versions/1", 500, ""},
      {"versions/1/version.json", Spoil::gone, "GET", "/versions/1", 404, "version_not_found"},
      {"versions/1/doc.json", Spoil::eio, "GET", "/versions/1", 500, ""},
      {"versions/1/doc.json", Spoil::folder, "GET", "/versions/1", 500, ""},
      {"versions/1/doc.json", Spoil::gone, "GET", "/versions/1", 500, ""},
      // A tile of the design and of its version.
      {"tiles/6267/0_0.z", Spoil::eio, "GET", "/tiles", 500, ""},
      {"tiles/6267/0_0.z", Spoil::eio, "GET", "/tiles/bg/0_0", 500, ""},
      {"tiles/6267/0_0.z", Spoil::eacces, "GET", "/tiles/bg/0_0", 500, ""},
      {"tiles/6267/0_0.z", Spoil::folder, "GET", "/tiles", 500, ""},
      {"tiles/6267/0_0.z", Spoil::folder, "GET", "/tiles/bg/0_0", 500, ""},
      {"tiles/6267/0_0.z", Spoil::folder, "POST", "/versions", 500, ""},
      {"tiles/6267/0_0.z", Spoil::folder, "PUT", "/tiles/bg/0_0", 500, "not_saved"},
      {"tiles/6267/0_0.z", Spoil::folder, "DELETE", "/tiles/bg/0_0", 500, ""},
      {"tiles/6267/0_0.z", Spoil::gone, "GET", "/tiles/bg/0_0", 404, "tile_not_found"},
      {"versions/1/tiles/6267/0_0.z", Spoil::eio, "GET", "/versions/1", 500, ""},
      {"versions/1/tiles/6267/0_0.z", Spoil::eio, "GET", "/versions/1/tiles/bg/0_0", 500, ""},
      {"versions/1/tiles/6267/0_0.z", Spoil::folder, "GET", "/versions/1/tiles/bg/0_0", 500, ""},
      // A version's picture and a compiled PDF.
      {"versions/1/pictures/front.png", Spoil::eio, "GET", "/versions/1/pictures/front", 500, ""},
      {"versions/1/pictures/front.png", Spoil::eacces, "GET", "/versions/1/pictures/front", 500, ""},
      {"versions/1/pictures/front.png", Spoil::folder, "GET", "/versions/1/pictures/front", 500, ""},
      {"versions/1/pictures/front.png", Spoil::gone, "GET", "/versions/1/pictures/front", 404, "picture_not_found"},
      {"compiled/cccccccccccccccccccccccccccccccc.pdf", Spoil::eio, "GET", "/compiled/cccccccccccccccccccccccccccccccc.pdf", 500, ""},
      {"compiled/cccccccccccccccccccccccccccccccc.pdf", Spoil::eacces, "GET", "/compiled/cccccccccccccccccccccccccccccccc.pdf", 500, ""},
      {"compiled/cccccccccccccccccccccccccccccccc.pdf", Spoil::folder, "GET", "/compiled/cccccccccccccccccccccccccccccccc.pdf", 500, ""},
      {"compiled/cccccccccccccccccccccccccccccccc.pdf", Spoil::gone, "GET", "/compiled/cccccccccccccccccccccccccccccccc.pdf", 404, "compiled_pdf_not_found"},
  };
  const std::string doc_body = Json{{"doc", {{"schemaVersion", 1}, {"name", "Cup"}}}}.dump();
  for (const auto& c : cases) {
    const std::string id = full_design();
    SCOPED_TRACE(std::string(c.file) + ", " + spoil_name(c.how) + ": " + c.method + " " + c.path);
    const fs::path folder = data_root() / "docs" / id;
    spoil(c.how, folder / c.file);
    const auto before = names_below(data_root());
    const std::string method = c.method;
    const bool tile_put = method == "PUT" && std::string(c.path).starts_with("/tiles/");
    auto r = call(method, "/api/designer/docs/" + id + c.path, tile_put ? zlib_of("new") : method == "PUT" ? doc_body : "", {},
                  tile_put ? "application/octet-stream" : "application/json");
    EXPECT_EQ(r.status, c.status) << r.raw;
    ASSERT_TRUE(r.body.is_object()) << r.raw;
    if (c.status == 500 && *c.code) {
      // A write that failed: the write's own answer.
      EXPECT_EQ(r.body.value("code", ""), c.code) << r.raw;
      EXPECT_FALSE(r.body.value("error", "").empty()) << r.raw;
    } else if (c.status == 500) {
      EXPECT_EQ(r.body.value("code", ""), "file_unreadable") << r.raw;
      const std::string reason = r.body.value("reason", "");
      EXPECT_FALSE(reason.empty()) << r.raw;
      EXPECT_NE(r.body.value("error", "").find(reason), std::string::npos) << r.raw;
    } else {
      EXPECT_EQ(r.body.value("code", ""), c.code) << r.raw;
      EXPECT_FALSE(r.body.value("error", "").empty()) << r.raw;
    }
    EXPECT_EQ(r.raw.find(ta_.base_dir().string()), std::string::npos) << r.raw;
    // A GET changes nothing, nor does a write told as failed.
    if (method == "GET" || r.status >= 500) {
      EXPECT_EQ(names_below(data_root()), before);
    }
    ta_.faults().stop_failing();
  }
}

}  // namespace
}  // namespace tollmark::test
