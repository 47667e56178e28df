// The ripped views and thumbnail of jobs through HTTP, on real ripped files and PDFs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "jobs/history/job_thumbnail_route.hpp"
#include "jobs/history/ripped_view_routes.hpp"
#include "jobs/jobs_fixture.hpp"
#include "preview/render/image_codec.hpp"
#include "support/faulty_file_system.hpp"
#include "support/isi_writer.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Serves jobs whose rows name ripped files and PDFs made on the spot, and checks the status,
// headers and body of the info, plane image and thumbnail routes. The fixture makes two folders
// under the app's base folder and sets one as the RIP's output folder, so that files written there
// may be read. Tests write files, insert rows naming them and call serve() before the first
// request; rows may still be added after that. call() hands back the body as JSON, get() as raw
// bytes for pictures. The JobIsiForPage test needs no server: it passes rows straight to the
// function that picks a page's ripped file.
class RippedViews : public test::JobsRouteTest {
 protected:
  // Jobs name files in the RIP's output folder and in the program's ProcessedPDFs folder: the views
  // read nothing else.
  void SetUp() override {
    JobsRouteTest::SetUp();
    fs::create_directories(rip_out());
    fs::create_directories(processed());
    app().settings.set("isi_output_folder", rip_out().string());
  }
  fs::path rip_out() const { return ta_.base_dir() / "isi"; }
  fs::path processed() const { return ta_.base_dir() / "ProcessedPDFs"; }
  fs::path rip_file(const std::string& name, int64_t hdots = 16, int64_t vdots = 40) {
    test::IsiSpec s;
    s.hdots = hdots;
    s.vdots = vdots;
    s.hdpi = s.vdpi = 360;
    s.colormap = {"Black", "Cyan", "White", "Spot4"};
    // The plane index p follows the colormap above. Black (0) is inked at level 3 in columns 0 to
    // 7, half of the default 16; Spot4 (3) is inked all over; Cyan and White stay at 0. The info
    // test relies on this when it expects cyan and white, but not black, under "empty".
    s.level = [](size_t p, int64_t, int64_t col) { return (p == 0 && col < 8) || p == 3 ? 3 : 0; };
    const fs::path p = rip_out() / name;
    test::write_isi(p, s);
    return p;
  }
  struct Raw {
    int status = 0;
    std::string body, type, cache;
  };
  Raw get(const std::string& path) {
    auto r = ta_.client()->Get(path);
    Raw out;
    // Without any reply the status stays 0, so a check for a real status fails instead of reading
    // a null result.
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.type = r->get_header_value("Content-Type");
    out.cache = r->get_header_value("Cache-Control");
    return out;
  }
};

// Pages count from 0, so page 1 takes the second entry of the split list. An entry that is empty,
// or a page before or past the list, gives the row's own isi_path.
TEST(JobIsiForPage, SplitListsFallBackToTheRowPath) {
  Json row{{"isi_path", "/r/a.isi"}, {"split_isi_paths", "[\"/r/p1.isi\", \"/r/p2.isi\", \"\"]"}};
  EXPECT_EQ(job_isi_for_page(row, 1), "/r/p2.isi");
  EXPECT_EQ(job_isi_for_page(row, 2), "/r/a.isi");  // empty element
  EXPECT_EQ(job_isi_for_page(row, 3), "/r/a.isi");
  EXPECT_EQ(job_isi_for_page(row, -1), "/r/a.isi");
  // A null, an empty text, broken JSON and JSON that is not a list must all act as if there were
  // no split list, without throwing.
  for (const Json& split : {Json(nullptr), Json(""), Json("not json"), Json("{\"a\": 1}")}) {
    Json r2{{"isi_path", "/r/a.isi"}, {"split_isi_paths", split}};
    EXPECT_EQ(job_isi_for_page(r2, 0), "/r/a.isi");
  }
  // A null isi_path with no split list gives an empty text, not an error.
  EXPECT_EQ(job_isi_for_page(Json{{"isi_path", nullptr}}, 0), "");
}

TEST_F(RippedViews, InfoAndImagesOfAJob) {
  const fs::path isi = rip_file("Card.isi");
  insert_job({{"id", "J1"}, {"isi_path", isi.string()}, {"split_page_count", 0}});
  // J2 names a file in the right folder that is not written, so it plays the job with no ripped
  // file: the image route answers 404, while the info route explains itself with available false.
  insert_job({{"id", "J2"}, {"isi_path", (rip_out() / "later.isi").string()}});
  serve();
  auto info = call("GET", "/api/jobs/J1/ripped/info");
  ASSERT_EQ(info.status, 200) << info.body.dump();
  EXPECT_EQ(info.body["available"], true);
  EXPECT_EQ(info.body["planes"], (Json{"black", "cyan", "white"}));  // no spot4
  EXPECT_EQ(info.body["labels"]["black"], "Black");
  EXPECT_EQ(info.body["empty"], (Json{"cyan", "white"}));
  EXPECT_EQ(info.body["size"], (Json{16, 40}));
  // A split_page_count of 0 still counts as one page.
  EXPECT_EQ(info.body["pages"], 1);
  EXPECT_EQ(info.body["isi"], "Card.isi");
  EXPECT_EQ(info.body["orientation"], "none");  // the embedded preview is flat grey: no turn wins

  auto img = get("/api/jobs/J1/ripped?channel=black&h=100");
  ASSERT_EQ(img.status, 200);
  EXPECT_EQ(img.type, "image/jpeg");
  EXPECT_EQ(img.cache, "no-store");
  // A JPEG stream starts with the bytes ff d8, so this looks at the picture itself and not just at
  // its declared type.
  EXPECT_EQ(img.body.substr(0, 2), "\xff\xd8");
  // Spot4 is left out of the listed planes, yet it can still be asked for by name.
  EXPECT_EQ(get("/api/jobs/J1/ripped?channel=spot4").status, 200);
  // An empty channel is accepted like none at all. %23 is the encoded #, and the six hex digits
  // may mix upper and lower case.
  EXPECT_EQ(get("/api/jobs/J1/ripped?channel=&substrate=%23A0b1C2").status, 200);

  // The cases with two things wrong fix the order of the checks: an unknown job is told before a
  // bad substrate, and a bad substrate before a bad channel. Channel names are matched by case, so
  // Cyan is refused though cyan exists.
  struct Case {
    std::string query;
    int status;
    std::string error;
  } cases[] = {
      {"/api/jobs/J1/ripped?channel=Cyan", 400, t("err_unknown_channel")},
      {"/api/jobs/J1/ripped?substrate=%23abc", 400, t("err_invalid_substrate")},
      {"/api/jobs/J1/ripped?substrate=red&channel=bad", 400, t("err_invalid_substrate")},
      {"/api/jobs/nope/ripped?substrate=red", 404, t("err_job_not_found")},
      {"/api/jobs/nope/ripped/info", 404, t("err_job_not_found")},
      {"/api/jobs/J2/ripped", 404, t("err_no_readable_isi_for_job")},
  };
  for (const auto& c : cases) {
    auto r = call("GET", c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body["error"], c.error) << c.query;
  }
  auto later = call("GET", "/api/jobs/J2/ripped/info");
  EXPECT_EQ(later.body, (Json{{"available", false}, {"reason", "No readable ISI for this job"}}));
  // A ripped file the disk does not let be looked at or read is told as such, never as no file
  // (nor as a job with nothing to show).
  for (const char* target : {"/api/jobs/J1/ripped?channel=black&h=100", "/api/jobs/J1/ripped/info"})
    test::while_unreadable(ta_.faults(), isi, [&](const std::string& how) {
      SCOPED_TRACE(std::string(target) + ": " + how);
      auto r = call("GET", target);
      EXPECT_EQ(r.status, 503) << r.body.dump();
      EXPECT_EQ(r.body["code"], "isi_unreadable");
      EXPECT_EQ(r.body["error"], t("err_could_not_read_isi"));
    });
  EXPECT_EQ(call("GET", "/api/jobs/J1/ripped/info").body["available"], true) << "and shown once the disk answers";
}

TEST_F(RippedViews, UnreadableRastersExplainThemselves) {
  const fs::path isi = rip_file("Zero.isi");
  {
    // A raster whose first row-table entry is 0.
    std::fstream io(isi, std::ios::in | std::ios::out | std::ios::binary);
    // The row table follows the 24576 bytes at the start of the file and the embedded preview, so
    // its first entry lies at 24576 plus the preview's length.
    io.seekp(static_cast<std::streamoff>(24576 + test::bmp_preview(4, 2).size()));
    io.write("\0\0\0\0", 4);
  }
  insert_job({{"id", "J1"}, {"isi_path", isi.string()}});
  serve();
  auto info = call("GET", "/api/jobs/J1/ripped/info");
  EXPECT_EQ(info.body, (Json{{"available", false}, {"reason", "PACKBITS ISI has no usable row offset table"}}));
  // The channel is wrong too, but the answer is 422 with the raster's own fault: the file is
  // judged before the channel name.
  auto img = call("GET", "/api/jobs/J1/ripped?channel=nonsense");
  EXPECT_EQ(img.status, 422);
  EXPECT_EQ(img.body["error"], "PACKBITS ISI has no usable row offset table");
}

TEST_F(RippedViews, ThumbnailPrefersTheSourcePdfThenTheOutputThenTheRippedPreview) {
  test::PageDef page;
  page.media = test::Rect{0, 0, 200, 100};
  page.rotate = 90;
  // The extension in capitals must count as a PDF as well.
  const fs::path src = test::one_page_pdf(processed() / "src.PDF", page);
  const fs::path out = test::pages_pdf(processed() / "out.pdf", 5);
  // This is a real PDF under another extension. It must be passed over, which lets job C fall
  // through to its ripped file.
  const fs::path not_pdf = test::one_page_pdf(processed() / "art.bin");
  const fs::path isi = rip_file("T.isi");
  insert_job({{"id", "A"}, {"source_path", src.string()}, {"output_path", out.string()}, {"isi_path", isi.string()}});
  insert_job({{"id", "B"}, {"source_path", (ta_.base_dir() / "gone.pdf").string()}, {"output_path", out.string()}});
  insert_job({{"id", "C"}, {"source_path", not_pdf.string()}, {"isi_path", isi.string()}});
  insert_job({{"id", "D"}, {"isi_path", (ta_.base_dir() / "gone.isi").string()}});
  serve();
  auto a = get("/api/jobs/A/thumbnail");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.type, "image/jpeg");
  EXPECT_EQ(a.cache, "private, max-age=3600");
  auto decoded = preview::decode_image_rgb(a.body);
  ASSERT_TRUE(decoded);
  // The page is 200 by 100, twice as wide as high, and so is the 800 by 400 picture. Had the
  // quarter turn been applied, the picture would be higher than wide.
  EXPECT_EQ(decoded->height, 400);  // drawn as stored: the /Rotate is ignored
  EXPECT_EQ(decoded->width, 800);
  auto b = get("/api/jobs/B/thumbnail");
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(preview::decode_image_rgb(b.body)->height, 400);
  auto c = get("/api/jobs/C/thumbnail");
  EXPECT_EQ(c.type, "image/bmp");
  // The preview inside the ripped file is sent byte for byte, not encoded again as JPEG.
  EXPECT_EQ(c.body, test::bmp_preview(4, 2));
  auto d = call("GET", "/api/jobs/D/thumbnail");
  EXPECT_EQ(d.status, 404);
  EXPECT_EQ(d.body["error"], t("err_no_preview_available"));
  EXPECT_EQ(call("GET", "/api/jobs/none/thumbnail").body["error"], t("err_job_not_found"));
}

// A ripped file that cannot be read (a failing disk) gives no picture and no claim of one, as the
// thumbnail route and the job list tell it.
TEST_F(RippedViews, ThumbnailOfAnUnreadableRippedFileIsNotAvailable) {
  const fs::path isi = rip_file("Bad.isi");
  insert_job({{"id", "R"}, {"isi_path", isi.string()}});
  serve();
  // The thumbnail is served once while the disk works, so the 404 further down can only come from
  // the failing reads.
  ASSERT_EQ(get("/api/jobs/R/thumbnail").status, 200);
  EXPECT_TRUE(JobPictures(app()).has_picture(Json{{"isi_path", isi.string()}}));
  ta_.faults().fail_reads_under(rip_out(), EIO);
  auto r = call("GET", "/api/jobs/R/thumbnail");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"], t("err_no_preview_available"));
  // Each question goes to a newly built JobPictures, so the first object's answer is not at hand
  // here.
  EXPECT_FALSE(JobPictures(app()).has_picture(Json{{"isi_path", isi.string()}}));
}

TEST_F(RippedViews, ThumbnailBmpLengthLimits) {
  // The length is the one the BMP header claims, and sent is how many bytes must arrive. The
  // limits are 54, the size of a BMP's two usual headers (14 + 40), and 10485760, which is 10 *
  // 1024 * 1024; both limits themselves are still accepted.
  struct Case {
    uint32_t length;
    int status;
    size_t sent;
  } cases[] = {{53, 404, 0}, {54, 200, 54}, {10485760, 200, 200}, {10485761, 404, 0}};
  serve();
  int n = 0;
  for (const auto& c : cases) {
    const fs::path isi = rip_out() / ("bmp" + std::to_string(n) + ".isi");
    std::string bytes(24576, ' ');
    std::string bmp(200, 'x');
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Bytes 2 to 5 of a BMP hold its length, lowest byte first: 10485760 is hex 00a00000 and is
    // written as 00 00 a0 00.
    for (int i = 0; i < 4; ++i) bmp[2 + i] = static_cast<char>((c.length >> (8 * i)) & 0xff);
    // The temporary stream is closed at the end of this statement, so the whole file is there
    // before the request below.
    std::ofstream(isi, std::ios::binary) << bytes << bmp;
    const std::string id = "K" + std::to_string(n++);
    insert_job({{"id", id}, {"isi_path", isi.string()}});
    auto r = get("/api/jobs/" + id + "/thumbnail");
    EXPECT_EQ(r.status, c.status) << c.length;
    if (c.status == 200) {
      // The file holds 200 bytes of BMP. A claim of 54 sends just the first 54, and a claim of
      // 10485760 sends the 200 there are.
      EXPECT_EQ(r.body.size(), c.sent) << c.length;  // what the file holds
    }
  }
}

// A row may name any file of the PC; the views read only files inside the program's folders, so a
// real PDF or ripped file elsewhere (or reached through a link) is as good as missing.
TEST_F(RippedViews, FilesOutsideTheProgramsFoldersAreNotRead) {
  test::TempDir elsewhere;
  const fs::path pdf = test::one_page_pdf(elsewhere.path() / "secret.pdf");
  const fs::path isi = rip_file("Card.isi");
  const fs::path outside_isi = elsewhere.path() / "Card.isi";
  // The copy is a sound ripped file, so a refusal must come from where it lies and not from what
  // it holds.
  fs::copy_file(isi, outside_isi);
  fs::create_symlink(outside_isi, rip_out() / "Linked.isi");
  fs::create_symlink(pdf, processed() / "linked.pdf");
  insert_job({{"id", "P"}, {"source_path", pdf.string()}, {"output_path", (processed() / "linked.pdf").string()}});
  insert_job({{"id", "I"}, {"isi_path", outside_isi.string()}});
  // The recorded path of L lies inside the output folder; only following the link shows that the
  // file is elsewhere. P's output_path does the same for PDFs.
  insert_job({{"id", "L"}, {"isi_path", (rip_out() / "Linked.isi").string()}});
  insert_job({{"id", "In"}, {"isi_path", isi.string()}});
  serve();
  for (const char* id : {"P", "I", "L"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(call("GET", std::string("/api/jobs/") + id + "/thumbnail").status, 404);
    EXPECT_EQ(call("GET", std::string("/api/jobs/") + id + "/ripped/info").body["available"], false);
    EXPECT_EQ(call("GET", std::string("/api/jobs/") + id + "/ripped").status, 404);
  }
  // The job inside the folder is the counter-check: without it, routes that refuse everything
  // would pass the loop above.
  EXPECT_EQ(get("/api/jobs/In/thumbnail").status, 200);
  EXPECT_EQ(call("GET", "/api/jobs/In/ripped/info").body["available"], true);
}

}  // namespace
}  // namespace tollmark::jobs
