// The artwork library: pinned ids and the inside test on Windows-style paths, the listing of
// pinned PDFs (from the art scanner) and finished uploads, and what resolves.
#include <fstream>
#include <map>
#include <mutex>

#include "designer/place/library.hpp"
#include "designer/place/uploads_fixture.hpp"
#include "jobs/art_folders/art_scanner.hpp"
#include "rip/submit/art_files.hpp"
#include "support/pdf_builder.hpp"

namespace tollmark::test {
namespace {

using designer::place_pinned_id;

class LibraryTest : public UploadsTest {
 protected:
  void SetUp() override {
    UploadsTest::SetUp();
    // Every listing runs one whole scan pass on its own thread: no waiting on the scanner.
    // With `frozen` set, the folders keep their last listing, as a share that stopped answering.
    jobs::ArtScanner::Options o;
    o.scanner_thread = false;
    o.list_folder = [this](const std::string& folder) -> std::optional<Json> {
      std::lock_guard lk(listings_mu_);
      if (frozen_ && listings_.count(folder)) return listings_[folder];
      auto listed = rip::art_scan_folder(app(), folder);
      if (listed) listings_[folder] = *listed;
      return listed;
    };
    app().service<jobs::ArtScanner>()->set_options(o);
    art_ = ta_.base_dir().parent_path() / (ta_.base_dir().filename().string() + "-art");
    fs::create_directories(art_ / "sub");
    fs::create_directories(art_ / "deep" / "deeper");
  }
  void TearDown() override {
    {
      // The scan workers filled the map under this lock; taking it orders their writes before its end.
      std::lock_guard lk(listings_mu_);
      listings_.clear();
    }
    app().service<jobs::ArtScanner>()->set_options({});
    std::error_code ec;
    fs::remove_all(art_, ec);
  }
  // The art folders as the settings file holds them (Windows forms too, which the folder rule of
  // this system would refuse as a change).
  void pin(const std::vector<std::string>& folders) {
    Json doc = app().settings.snapshot();
    doc["art_folders"] = Json(folders);
    app().settings.replace(std::move(doc));
  }
  Json library() {
    auto r = call("GET", "/api/designer/library");
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  // A finished upload record written straight to disk.
  void fake_upload(const std::string& id, const std::string& state, const std::string& finished_at) {
    Json meta{{"name", id.substr(0, 4) + ".png"}, {"bytes", 3}, {"chunk_bytes", 8388608}, {"chunks", 1},
              {"received", {0}}, {"state", state}, {"created_at", "2026-01-01T08:00:00Z"}};
    if (state == "done") {
      meta["kind"] = "image";
      meta["file"] = "original.png";
      if (!finished_at.empty()) meta["finished_at"] = finished_at;
      meta["pixels"] = {1, 1};
      meta["ppi"] = nullptr;
    }
    fs::create_directories(upload_folder(id));
    std::ofstream(upload_folder(id) / "meta.json") << meta.dump();
    std::ofstream(upload_folder(id) / "original.png") << "png";
  }

  fs::path art_;
  std::mutex listings_mu_;  // guards listings_ and frozen_ (the scan runs on request threads)
  std::map<std::string, Json> listings_;
  bool frozen_ = false;
};

TEST(LibraryIds, PinnedIdsIgnoreCaseAndSlashStyle) {
  const std::string id = place_pinned_id("C:\\Art\\Mugs\\Logo.pdf");
  ASSERT_EQ(id.size(), 34u);
  EXPECT_EQ(id.substr(0, 2), "p_");
  EXPECT_EQ(id.substr(2).find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const char* same : {"c:/art/mugs/logo.pdf", "C:\\\\Art\\Mugs\\\\LOGO.PDF", "C:\\Art\\.\\Mugs\\x\\..\\Logo.pdf"})
    EXPECT_EQ(place_pinned_id(same), id) << same;
  EXPECT_NE(place_pinned_id("C:\\Art\\Mugs\\Logo2.pdf"), id);
  EXPECT_NE(place_pinned_id("\\\\server\\share\\Mugs\\Logo.pdf"), id);
  // Letters beyond ASCII fold too; bytes that are no UTF-8 keep an id of their own.
  EXPECT_EQ(place_pinned_id("C:\\Art\\\u00c4rger \u0394.pdf"), place_pinned_id("c:/art/\u00e4rger \u03b4.pdf"));
  EXPECT_NE(place_pinned_id("C:\\Art\\\xed\xa0\x80.pdf"), place_pinned_id("C:\\Art\\\xef\xbf\xbd.pdf"));
  EXPECT_EQ(place_pinned_id("C:\\Art\\\xed\xa0\x80 \u00c4.pdf"), place_pinned_id("c:/ART/\xed\xa0\x80 \u00e4.pdf"));
}

TEST_F(LibraryTest, InsideTestComparesNormalisedTextStrictlyBelowAPinnedFolder) {
  struct Case {
    std::vector<std::string> pinned;
    std::string path;
    bool inside;
  };
  const std::vector<Case> cases = {
      {{"C:\\Art"}, "c:/art/x.pdf", true},
      {{"C:\\Art"}, "C:\\Art\\sub\\x.pdf", true},
      {{"C:\\Art"}, "C:\\Art", false},
      {{"C:\\Art"}, "C:\\Artwork\\x.pdf", false},
      {{"C:\\Art"}, "C:\\Art\\..\\Other\\x.pdf", false},
      {{"C:\\Art\\"}, "C:\\ART\\x.pdf", true},
      {{"C:\\"}, "C:\\anything\\x.pdf", true},
      {{"C:\\"}, "D:\\x.pdf", false},
      {{"C:\\\u00c4rt"}, "c:/\u00e4rt/x.pdf", true},
      {{"D:\\B", "C:\\Art"}, "c:\\art\\y.pdf", true},
      {{}, "C:\\Art\\x.pdf", false},
  };
  for (const auto& c : cases) {
    pin(c.pinned);
    EXPECT_EQ(designer::place_inside_pinned(app(), c.path), c.inside) << c.path;
  }
}

TEST_F(LibraryTest, ListsPinnedPdfsAndTheirFolders) {
  one_page_pdf(art_ / "top.pdf");
  one_page_pdf(art_ / "sub" / "inner.PDF");
  one_page_pdf(art_ / "deep" / "deeper" / "too-deep.pdf");
  one_page_pdf(art_ / ".hidden.pdf");
  std::ofstream(art_ / "notes.txt") << "x";
  pin({art_.string(), (ta_.base_dir().parent_path() / (ta_.base_dir().filename().string() + "-gone")).string()});

  const Json lib = library();
  ASSERT_EQ(lib["pinned"].size(), 2u) << lib.dump();
  const Json& top = lib["pinned"][0];
  EXPECT_EQ(top["id"], place_pinned_id((art_ / "top.pdf").string()));
  EXPECT_EQ(top["source"], "pinned");
  EXPECT_EQ(top["name"], "top.pdf");
  EXPECT_EQ(top["kind"], "pdf");
  EXPECT_EQ(top["bytes"], fs::file_size(art_ / "top.pdf"));
  EXPECT_EQ(top["folder"], art_.filename().string());
  EXPECT_FALSE(top.contains("subfolder"));
  EXPECT_EQ(top["proxy"], "pending");
  EXPECT_EQ(top["pages"], nullptr);
  EXPECT_EQ(lib["pinned"][1]["subfolder"], "sub");
  EXPECT_EQ(lib["folders"][0], (Json{{"count", 2}, {"name", art_.filename().string()}, {"path", art_.string()}}));
  EXPECT_EQ(lib["folders"][1]["count"], 0);
  EXPECT_EQ(lib["templates"], Json::array());
  EXPECT_EQ(lib["patterns"], Json::array());

  // A file gone since the scan is still listed, marked failed.
  {
    std::lock_guard lk(listings_mu_);
    frozen_ = true;
  }
  fs::remove(art_ / "top.pdf");
  const Json after = library();
  ASSERT_FALSE(after["pinned"].empty());
  EXPECT_EQ(after["pinned"][0]["proxy"], "failed");
  // An unpinned folder's files leave the listing at once.
  pin({});
  EXPECT_EQ(library()["pinned"], Json::array());
}

TEST_F(LibraryTest, ListsFinishedUploadsOldestFirstAndSkipsOthers) {
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
  fake_upload(a, "done", "2026-01-01T10:00:00Z");
  fake_upload(b, "done", "2026-01-01T09:00:00Z");
  fake_upload(c, "done", "2026-01-01T11:00:00Z");
  fake_upload(d, "open", "");
  fake_upload(std::string(32, 'E'), "done", "2026-01-01T08:00:00Z");
  fake_upload(std::string(31, 'f'), "done", "2026-01-01T08:00:00Z");
  fs::create_directories(upload_folder(std::string(32, '9')));
  std::ofstream(upload_folder(std::string(32, '9')) / "meta.json") << "[1, 2]";

  const Json uploads = library()["uploads"];
  ASSERT_EQ(uploads.size(), 3u) << uploads.dump();
  EXPECT_EQ(uploads[0]["id"], "u_" + b);
  EXPECT_EQ(uploads[1]["id"], "u_" + a);
  EXPECT_EQ(uploads[2]["id"], "u_" + c);
  EXPECT_EQ(uploads[0]["modified"], "2026-01-01T09:00:00Z");
  EXPECT_EQ(uploads[0]["source"], "upload");
  EXPECT_EQ(uploads[0]["pixels"], Json::array({1, 1}));
  EXPECT_EQ(uploads[0]["proxy"], "pending");
}

TEST_F(LibraryTest, TheListingIsHiddenWhileTheDesignerIsOff) {
  app().settings.set("dev_features", Json::array());
  EXPECT_EQ(call("GET", "/api/designer/library").status, 404);
  EXPECT_EQ(call("GET", "/api/designer/library/u_" + std::string(32, 'a') + "/proxy").status, 404);
}

}  // namespace
}  // namespace tollmark::test

namespace tollmark::test {
namespace {

TEST_F(LibraryTest, TheEditorPageListsTheLibrary) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  one_page_pdf(art_ / "pinned-logo.pdf");
  pin({art_.string()});
  ASSERT_EQ(upload_whole(png_bytes(40, 30), "uploaded-photo.png").status, 200);
  const std::string dom = page_dom(ta_.port(), "/designer/");
  EXPECT_NE(dom.find("pinned-logo.pdf"), std::string::npos) << dom.substr(0, 4000);
  EXPECT_NE(dom.find("uploaded-photo.png"), std::string::npos);
  EXPECT_NE(dom.find("40 × 30 px"), std::string::npos);
  EXPECT_NE(dom.find("Art folders: " + art_.filename().string() + " (1)"), std::string::npos);
}

}  // namespace
}  // namespace tollmark::test
