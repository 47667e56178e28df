/*
 * Drives the upload and clean-up routes over HTTP against a running test application and compares
 * the replies with what lies in the working folder on disk. An accepted upload answers with a temp
 * id, which begins the stored file's name and is what a clean-up request has to send back. The
 * fixture opens the feature gate before it starts the server, so each test begins with working
 * routes. Tests that inject disk faults stop them before they list the folder, so the listing
 * shows what the request left behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/app.hpp"
#include "prep/working_set.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/png.hpp"
#include "util/text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// The bytes are read into the returned string before the temporary folder goes out of scope. A
// rotate of 0 leaves the page's own setting untouched, so that PDF is built without an explicit
// rotation.
std::string pdf_with_media(const test::Rect& media, double rotate = 0) {
  test::TempDir dir("prep-pdf");
  test::PageDef page;
  page.media = media;
  if (rotate) page.rotate = rotate;
  page.content = test::fill_rect_gray(0, 0, 10, 10);
  return test::read_text(test::one_page_pdf(dir.path() / "a.pdf", page));
}

class PrepareRoutes : public ::testing::Test {
 protected:
  // Both conditions of the gate are met here: a build that is not shipped and "prepress" in the
  // list. Losing either one turns the routes into 404s.
  void SetUp() override {
    test::mark_setup_done(t_.app());
    t_.app().shipped_build = false;
    t_.app().settings.set("dev_features", Json::array({"prepress"}));
    t_.start();
  }
  // A folder that is missing or cannot be opened sets the error code, which ends the loop and
  // gives an empty list. Directory order is unspecified, so the names are sorted to make them
  // comparable.
  std::vector<std::string> working_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(t_.base_dir() / PREPARE_TEMP_DIR, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test::JsonReply upload(const std::string& name, const std::string& bytes) {
    return test::post_multipart(t_, "/api/prepare/upload", {{"file", name, bytes}});
  }
  test::JsonReply cleanup(const Json& body) {
    return test::call_json(t_, "POST", "/api/prepare/cleanup", body.dump(), {{"Content-Type", "application/json"}});
  }
  std::string t(const char* key) { return t_.app().i18n.t(key, "en"); }
  test::TestApp t_;
};

TEST_F(PrepareRoutes, TheFeatureGateOpensTheToolOnlyInADevelopmentBuildWithPrepressListed) {
  const std::string pdf = pdf_with_media({0, 0, 288, 432});
  EXPECT_EQ(upload("a.pdf", pdf).status, 200);
  // No upload made this id. A clean-up that finds nothing still answers 200, so the status here
  // depends on the gate alone.
  EXPECT_EQ(cleanup(Json{{"temp_id", "abcdef12"}}).status, 200);
  EXPECT_EQ(t_.client()->Get("/prepare")->status, 200);

  // The expected text comes from the same translation table as the reply, so a reworded message
  // does not break the test.
  const std::string off = util::replace_all(t("err_feature_not_enabled"), "{feature}", "prepress");
  auto closed = [&](const char* why) {
    SCOPED_TRACE(why);
    auto r = upload("a.pdf", pdf);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body["error"], off);
    EXPECT_EQ(cleanup(Json{{"temp_id", "abcdef12"}}).status, 404);
    EXPECT_EQ(t_.client()->Get("/prepare")->status, 404);
  };
  // The settings change while the server is running, so these checks hold only if the gate is
  // evaluated for each request and not once at start.
  t_.app().settings.set("dev_features", Json::array({"queue"}));
  closed("prepress not listed");
  t_.app().settings.set("dev_features", Json::array({"prepress"}));
  t_.app().shipped_build = true;
  closed("shipped build");
  t_.app().shipped_build = false;
  // The tool comes back as soon as both conditions hold again, without a restart.
  EXPECT_EQ(upload("a.pdf", pdf).status, 200);
}

// A clean-up on a disk that refuses removals (read-only, failing) says so and keeps the working set
// whole; a full disk still takes removals.
TEST_F(PrepareRoutes, CleanUpOnADiskThatRefusesRemovalsOrListingsSaysSoAndKeepsTheWorkingSet) {
  const std::string id = upload("a.pdf", pdf_with_media({0, 0, 288, 432})).body.value("temp_id", "");
  ASSERT_FALSE(id.empty());
  // This listing is the reference for every failed attempt below: the same names must still be
  // there afterwards.
  const std::vector<std::string> kept = working_files();
  ASSERT_EQ(kept.size(), 1u);
  for (int error : {EROFS, EIO}) {
    SCOPED_TRACE(error);
    t_.faults().fail_writes_under(t_.base_dir(), error);
    auto r = cleanup(Json{{"temp_id", id}});
    // The fault ends before the checks, and it must not carry over into the next round.
    t_.faults().stop_failing();
    EXPECT_EQ(r.status, 500) << r.raw;
    EXPECT_EQ(r.body.value("code", ""), "not_removed") << r.raw;
    EXPECT_FALSE(r.body.value("error", "").empty()) << r.raw;
    // The error text may not show the server's own folder to the client.
    EXPECT_EQ(r.raw.find(t_.base_dir().string()), std::string::npos) << r.raw;
    EXPECT_EQ(working_files(), kept);
  }
  // A working folder that cannot be listed removes nothing: never answered as cleaned up.
  t_.faults().fail_reads_under(t_.base_dir() / PREPARE_TEMP_DIR, EIO);
  auto unlisted = cleanup(Json{{"temp_id", id}});
  t_.faults().stop_failing();
  EXPECT_EQ(unlisted.status, 500) << unlisted.raw;
  EXPECT_EQ(unlisted.body.value("code", ""), "not_removed") << unlisted.raw;
  EXPECT_EQ(unlisted.raw.find(t_.base_dir().string()), std::string::npos) << unlisted.raw;
  EXPECT_EQ(working_files(), kept);
  t_.faults().fail_writes_under(t_.base_dir(), ENOSPC);
  auto r = cleanup(Json{{"temp_id", id}});
  t_.faults().stop_failing();
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(working_files(), std::vector<std::string>{});
}

TEST_F(PrepareRoutes, UploadMeasuresPdfsAndImagesAndKeepsTheSourceUnderASafeName) {
  // The sizes are the expected reply values in points and in inches, at 72 points to the inch.
  struct Case {
    std::string name, bytes;
    const char* type;
    double w_pt, h_pt, w_in, h_in;
  };
  // The size is the extent of the media box, not its far corner: 298 - 10 = 288 and 452 - 20 = 432
  // points, or 4 by 6 inches. A rotation of 90 does not swap the two sides. Image pixels count as
  // points, so 1000 / 72 gives 13.89 inches and 500 / 72 gives 6.94, rounded to two decimals.
  std::vector<Case> cases = {
      {"Label.PDF", pdf_with_media({0, 0, 288, 432}), "pdf", 288, 432, 4, 6},
      {"offset.pdf", pdf_with_media({10, 20, 298, 452}), "pdf", 288, 432, 4, 6},
      {"turned.pdf", pdf_with_media({0, 0, 288, 432}, 90), "pdf", 288, 432, 4, 6},
      {"my logo (new).png", util::encode_png_rgb(1000, 500, std::vector<uint8_t>(1000 * 500 * 3, 0)), "image", 1000, 500,
       13.89, 6.94},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.name, c.bytes);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_EQ(r.body["filename"], c.name);
    EXPECT_EQ(r.body["file_type"], c.type);
    EXPECT_DOUBLE_EQ(r.body["width_pt"].get<double>(), c.w_pt);
    EXPECT_DOUBLE_EQ(r.body["height_pt"].get<double>(), c.h_pt);
    EXPECT_DOUBLE_EQ(r.body["width_in"].get<double>(), c.w_in);
    EXPECT_DOUBLE_EQ(r.body["height_in"].get<double>(), c.h_in);
    std::string id = r.body["temp_id"];
    EXPECT_EQ(id.size(), 12u);
    EXPECT_TRUE(prepare_valid_temp_id(id));
    // The file on disk is the temp id, an underscore and the cleaned name, and its bytes are those
    // that were sent.
    EXPECT_EQ(test::read_text(t_.base_dir() / PREPARE_TEMP_DIR / (id + "_" + safe_name(c.name))), c.bytes);
  }
  // Each replaced character gives its own underscore, so the space and the bracket in " (" become
  // two. The reply still carries the name as uploaded.
  EXPECT_EQ(safe_name("my logo (new).png"), "my_logo__new_.png");
  // The two UTF-8 bytes of the accented letter stay, while the slash is replaced so that the name
  // cannot reach into another folder.
  EXPECT_EQ(safe_name("caf\xC3\xA9/x.pdf"), "caf\xC3\xA9_x.pdf");
}

TEST_F(PrepareRoutes, UploadRefusesMissingFilesForeignTypesAndUnreadableArtwork) {
  // The part is called "other", so the request holds a file but none under the name "file" that
  // the route looks for.
  auto none = test::post_multipart(t_, "/api/prepare/upload", {{"other", "a.pdf", "x"}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], t("err_no_file"));
  // The message quotes the extension with its dot, and a name without one leaves that place empty.
  for (auto [name, ext] : std::vector<std::pair<std::string, std::string>>{{"art.gif", ".gif"}, {"noext", ""}}) {
    auto r = upload(name, "GIF89a");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], util::replace_all(t("err_unsupported_file_type"), "{ext}", ext));
  }
  EXPECT_TRUE(working_files().empty());
  auto bad = upload("x.pdf", "just some text");
  EXPECT_EQ(bad.status, 400);
  // Only the text before "{e}" is fixed, because the reader's own error follows it. Searching
  // backwards from position 0 is a test for "starts with".
  const std::string prefix = t("err_could_not_read_file").substr(0, t("err_could_not_read_file").find("{e}"));
  EXPECT_EQ(bad.body["error"].get<std::string>().rfind(prefix, 0), 0u) << bad.raw;
  EXPECT_TRUE(working_files().empty());  // nothing of a refused file is kept
  EXPECT_EQ(upload("y.png", "not a png").status, 400);
  // The server goes on.
  EXPECT_EQ(upload("z.pdf", pdf_with_media({0, 0, 100, 100})).status, 200);
}

TEST_F(PrepareRoutes, CleanupRemovesOnlyItsOwnWorkingSet) {
  fs::create_directories(t_.base_dir() / PREPARE_TEMP_DIR);
  // The shorter id is a prefix of the longer one, so clean-up has to match up to the underscore;
  // matching "abcdef12" alone would also take the third file.
  for (const char* n : {"abcdef12_art.pdf", "abcdef12_placed.pdf", "abcdef123456_art.pdf"})
    std::ofstream(t_.base_dir() / PREPARE_TEMP_DIR / n) << "x";
  // Refused are capitals, seven characters, an empty string, a missing key, a path and a number in
  // place of a string.
  for (const Json& bad : {Json{{"temp_id", "ABCDEF12"}}, Json{{"temp_id", "abc1234"}}, Json{{"temp_id", ""}},
                          Json::object(), Json{{"temp_id", "../../etc"}}, Json{{"temp_id", 12345678}}}) {
    SCOPED_TRACE(bad.dump());
    auto r = cleanup(bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], t("err_invalid_temp_id"));
  }
  auto r = cleanup(Json{{"temp_id", "abcdef12"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (Json{{"ok", true}}));
  EXPECT_EQ(working_files(), std::vector<std::string>{"abcdef123456_art.pdf"});
  // Repeating a clean-up is no error, so a client may send it again.
  EXPECT_EQ(cleanup(Json{{"temp_id", "abcdef12"}}).status, 200);
  EXPECT_EQ(cleanup(Json{{"temp_id", "0123abcd-0000"}}).status, 200);
}

}  // namespace
}  // namespace tollmark::prep
