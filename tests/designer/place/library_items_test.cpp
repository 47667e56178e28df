// Library item ids back to files: pinned PDFs by their path key, finished uploads, and everything
// else as no item.
#include <gtest/gtest.h>

#include "jobs/art_folders/art_scanner.hpp"
#include "place_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// Turns library ids into files and back. A pinned PDF's id is derived from its normalised path,
// and an upload's id leads to a folder whose meta.json decides whether it counts as an item. The
// settings and the upload record are changed between calls to show that place_resolve goes by
// their present content and not by an earlier answer.
class LibraryItemsTest : public PlaceTest {};

TEST_F(LibraryItemsTest, PinnedIdsAndInsideChecksGoByTheNormalisedPath) {
  const std::string id = designer::place_pinned_id("C:\\Art\\Cup.pdf");
  // The prefix p_ and 32 more characters.
  EXPECT_EQ(id.size(), 34u);
  EXPECT_EQ(id.rfind("p_", 0), 0u);
  // Case, slash style, doubled separators and x\.. steps are evened out before the id is made.
  for (const char* same : {"c:/art/cup.pdf", "C:\\\\Art\\Cup.pdf", "C:\\Art\\x\\..\\Cup.pdf"})
    EXPECT_EQ(designer::place_pinned_id(same), id) << same;

  app().settings.set("art_folders", Json::array({"C:\\Art\\"}));
  struct Case {
    const char* path;
    // The folder itself is not inside, Artwork merely begins with the same letters, and the .. is
    // resolved first, so the last path lands in Other.
    bool inside;
  } cases[] = {{"c:/art/x.pdf", true}, {"C:\\Art\\sub\\x.pdf", true}, {"C:\\Art", false},
               {"C:\\Artwork\\x.pdf", false}, {"C:\\Art\\..\\Other\\x.pdf", false}};
  for (auto& c : cases) EXPECT_EQ(designer::place_inside_pinned(app(), c.path), c.inside) << c.path;
}

TEST_F(LibraryItemsTest, ResolvesPinnedPdfsAndFinishedUploadsOnly) {
  auto scanner = app().service<jobs::ArtScanner>();
  jobs::ArtScanner::Options o;
  o.scanner_thread = false;  // every listing scans at once
  scanner->set_options(o);
  TempDir art;
  fs::create_directories(art.path() / "sub");
  one_page_pdf(art.path() / "sub" / "Cup.pdf");
  app().settings.set("art_folders", Json::array({art.path().string()}));
  auto pinned = designer::place_pinned_files(app());
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(pinned[0].subfolder, "sub");
  auto found = designer::place_resolve(app(), pinned[0].id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, "pdf");
  EXPECT_EQ(found->name, "Cup.pdf");
  EXPECT_EQ(found->path, art.path() / "sub" / "Cup.pdf");
  // Unpinned: gone at once.
  app().settings.set("art_folders", Json::array());
  // The file is still on disk; only the setting has changed, and that alone ends the id.
  EXPECT_FALSE(designer::place_resolve(app(), pinned[0].id));

  const std::string done = upload("png", "a.png", "image");
  EXPECT_TRUE(designer::place_resolve(app(), done));
  // The upload's folder goes by the id without its u_ prefix.
  const auto dir = designer::place_upload_dir(app(), done.substr(2));
  ASSERT_TRUE(platform::write_file_atomic(app().files(), dir / "meta.json", R"({"state":"open","file":"data","name":"a","kind":"image"})").ok());
  EXPECT_FALSE(designer::place_resolve(app(), done));
  // A finished record whose file name climbs out of the upload's folder gives no item.
  ASSERT_TRUE(platform::write_file_atomic(app().files(), dir / "meta.json", R"({"state":"done","file":"../../x","name":"a","kind":"image"})").ok());
  EXPECT_FALSE(designer::place_resolve(app(), done));
  std::string upper = done;
  for (size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  // Ids arrive as JSON of any type, so a number or null has to give no item instead of an
  // exception.
  for (const Json& bad : {Json(5), Json(nullptr), Json(upper), Json("x_" + std::string(32, 'a')), Json("p_" + std::string(31, 'a'))})
    EXPECT_FALSE(designer::place_resolve(app(), bad)) << bad.dump();
}

}  // namespace
}  // namespace tollmark::test
