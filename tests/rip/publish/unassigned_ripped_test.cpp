// The ripped view of unassigned ripped files through HTTP: resolving ids, info, images with their
// entity tags and the memory and disk caches behind them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preview/render/image_codec.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/ripped/plane_cache.hpp"
#include "rip/publish/publishq_fixture.hpp"
#include "rip/publish/unassigned_ripped_routes.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Adds to the fixture a ripped file large enough to be scaled down and a plain GET whose response
// headers and raw body stay visible to the image test.
class UnassignedRipped : public PublishqFixture {
 protected:
  // Writes 1200 x 700 dots at 360 dpi both ways, so scaling keeps the 12:7 shape. Only plane index
  // 1 holds ink, at level 2 in rows 0 to 99; every other dot is 0.
  fs::path wide_rip(const fs::path& path) {
    test::IsiSpec s;
    s.hdots = 1200;
    s.vdots = 700;
    s.hdpi = s.vdpi = 360;
    s.level = [](size_t p, int64_t row, int64_t) { return p == 1 && row < 100 ? 2 : 0; };
    test::write_isi(path, s);
    return path;
  }
  // Starts the server on the first request only, remembered in started_. An empty inm sends no
  // If-None-Match at all. The result is empty when no answer came, so check it before reading
  // through it.
  httplib::Result get(const std::string& path, const std::string& inm = "") {
    if (!started_) {
      ta_.start();
      started_ = true;
    }
    httplib::Headers h;
    if (!inm.empty()) h.emplace("If-None-Match", inm);
    return ta_.client()->Get(path, h);
  }
};

// Covers both kinds of id: one given by a recorded row, and "older:" plus a bare file name in the
// output folder, which needs no row.
TEST_F(UnassignedRipped, IdsResolveOnlyToWaitingRippedFiles) {
  const auto f = write_rip(out_ / "a.isi");
  const std::string id = *record_unassigned_file(app(), f, Json::object());
  fs::create_directories(out_ / "sub");
  write_rip(out_ / "sub" / "b.isi");
  write_rip(out_ / "c.isi");
  EXPECT_EQ(unassigned_isi_for_ripped(app(), id), f.string());
  EXPECT_EQ(unassigned_isi_for_ripped(app(), "older:c.isi"), (out_ / "c.isi").string());
  // sub/b.isi does exist, so it is the separator that gets it refused, whereas zz.isi fails
  // because no such file is there.
  for (const char* bad : {"older:sub/b.isi", "older:sub\\b.isi", "older:a.txt", "older:zz.isi", "older:", "nope"})
    EXPECT_FALSE(unassigned_isi_for_ripped(app(), bad)) << bad;
  // a.isi is still on disk here: the row's status alone ends the resolving. The gid case below is
  // the reverse, a waiting row whose file has gone.
  set_unassigned_status(app(), id, "sent");
  EXPECT_FALSE(unassigned_isi_for_ripped(app(), id));
  const auto g = write_rip(out_ / "g.isi");
  const std::string gid = *record_unassigned_file(app(), g, Json::object());
  fs::remove(g);
  EXPECT_FALSE(unassigned_isi_for_ripped(app(), gid));
  EXPECT_FALSE(row(gid).empty());  // the row stays
}

TEST_F(UnassignedRipped, InfoDescribesThePlanesAndTheFileTime) {
  const auto f = write_rip(out_ / "a.isi");
  const std::string id = *record_unassigned_file(app(), f, Json::object());
  auto info = call("GET", "/api/unassigned/" + id + "/ripped/info");
  ASSERT_EQ(info.status, 200) << info.body.dump();
  EXPECT_EQ(info.body["available"], true);
  EXPECT_EQ(info.body["planes"], (Json{"black", "cyan", "magenta", "yellow", "white", "clear", "primer"}));
  EXPECT_EQ(info.body["pages"], 1);
  EXPECT_EQ(info.body["isi"], "a.isi");
  EXPECT_DOUBLE_EQ(info.body["mtime"].get<double>(), *preview::file_mtime_seconds(app().files(), f));
  // Only the length is checked, since the text depends on the clock; 19 characters fit a form such
  // as "2026-01-01 00:00:00".
  EXPECT_EQ(info.body["ripped_at"].get<std::string>().size(), 19u);
  // A file that is there but has no header is described as unavailable, while a name with no file
  // behind it gets 404.
  std::ofstream(out_ / "junk.isi") << "no header here";
  EXPECT_EQ(call("GET", "/api/unassigned/older:junk.isi/ripped/info").body,
            (Json{{"available", false}, {"reason", "No readable ISI"}}));
  EXPECT_EQ(call("GET", "/api/unassigned/older:nothing.isi/ripped/info").status, 404);
}

// A ripped file the output folder does not let be looked at or read is told as such, by either
// kind of id, never as a file that is not there nor as one with nothing to show; the batch routes
// tell the item the same way, and the file and its row stay.
TEST_F(UnassignedRipped, AFileTheDiskCannotReadIsToldAsUnreadNeverAsGone) {
  const auto f = write_rip(out_ / "a.isi");
  const std::string id = *record_unassigned_file(app(), f, Json::object());
  write_rip(out_ / "c.isi");
  // Runs each id against both routes, picking the file behind that id to make unreadable: a.isi
  // for the row, c.isi for the "older:" one.
  for (const std::string& item : {id, std::string("older:c.isi")})
    for (const char* tail : {"/ripped/info", "/ripped?h=300"})
      test::while_unreadable(ta_.faults(), item == id ? f : out_ / "c.isi", [&](const std::string& how) {
        const std::string target = "/api/unassigned/" + item + tail;
        SCOPED_TRACE(target + ": " + how);
        auto r = call("GET", target);
        EXPECT_EQ(r.status, 503) << r.body.dump();
        EXPECT_EQ(r.body["code"], "isi_unreadable");
        EXPECT_EQ(r.body["error"], app().i18n.t("err_could_not_read_isi"));
      });
  // Only reads fail, not writes, so the delete is refused because the file could not be looked at,
  // not because the disk would not remove it.
  ta_.faults().fail_reads_under(out_ / "c.isi", EIO);
  auto deleted = call("POST", "/api/unassigned/delete", Json{{"ids", {"older:c.isi"}}});
  ta_.faults().stop_failing();
  ASSERT_TRUE(deleted.body["results"].is_array()) << deleted.body.dump();
  EXPECT_EQ(deleted.body["results"][0]["code"], "unreadable") << deleted.body.dump();
  EXPECT_EQ(deleted.body["results"][0]["message"], app().i18n.t("err_could_not_read_isi"));
  EXPECT_TRUE(fs::exists(out_ / "c.isi"));
  // The failed reads above must leave nothing behind that keeps the file hidden: the same ids
  // answer normally without a new record or a rewrite.
  EXPECT_EQ(call("GET", "/api/unassigned/" + id + "/ripped/info").body["available"], true) << "shown once the disk answers";
  EXPECT_EQ(call("GET", "/api/unassigned/older:c.isi/ripped/info").body["available"], true);
}

// The order of requests matters: the first one renders and fills both caches, the next is answered
// from memory, then the memory entry is spoiled to reach the disk copy, and last the file's time
// changes.
TEST_F(UnassignedRipped, ImagesRevalidateAndComeFromTheCaches) {
  const auto f = wide_rip(out_ / "w.isi");
  const std::string base = "/api/unassigned/older:w.isi/ripped";
  // Decodes to " THUMB ". The size is trimmed and its case ignored, so the plain "thumb" request
  // further down finds the same cache entry.
  auto first = get(base + "?h=%20THUMB%20");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  const std::string tag = first->get_header_value("ETag");
  // Sixteen characters and the two quotes around them.
  EXPECT_EQ(tag.size(), 18u);
  EXPECT_EQ(first->get_header_value("Cache-Control"), "private, max-age=0, must-revalidate");
  EXPECT_NE(first->get_header_value("Server-Timing").find("source;desc=\"render\""), std::string::npos);
  auto thumb = preview::decode_image_rgb(first->body);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 64);
  // 700 * 64 / 1200 is 37.3, which gives 37 rows.
  EXPECT_EQ(thumb->height, 37);
  auto again = get(base + "?h=thumb");
  EXPECT_NE(again->get_header_value("Server-Timing").find("\"cache\""), std::string::npos);
  // The tag must match as it stands, in its weak form, as the wildcard, and as the second entry of
  // a list.
  for (const std::string& inm : std::vector<std::string>{tag, "W/" + tag, "*", "\"0000000000000000\", " + tag}) {
    auto r = get(base + "?h=thumb", inm);
    EXPECT_EQ(r->status, 304) << inm;
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(r->get_header_value("ETag"), tag);
  }
  // As after a restart: the memory entry no longer matches the file (stored against another
  // file's time), so the thumbnail comes from disk.
  const Json key = Json::array({"ripped", f.string(), 0, "composite", "white", "thumb"});
  std::ofstream(out_ / "other") << "x";
  test::set_file_times(out_ / "other", 1.0e9);
  // The key must equal the route's own, part for part. Otherwise this adds an unrelated entry, the
  // good one stays in memory, and the answer below says "cache" instead of "disk".
  app().service<preview::PreviewMemoryCache>()->put(key, out_ / "other", "stale", "image/jpeg");
  auto disk = get(base + "?h=thumb");
  EXPECT_NE(disk->get_header_value("Server-Timing").find("\"disk\""), std::string::npos);
  // A rewritten file gets a new tag.
  test::set_file_times(f, 1.6e9);
  // The file's bytes are the same as before and only its time moved, so the time alone must be
  // enough to change the tag and turn the old one from 304 into 200.
  auto fresh = get(base + "?h=thumb", tag);
  EXPECT_EQ(fresh->status, 200);
  EXPECT_NE(fresh->get_header_value("ETag"), tag);

  auto plane = get(base + "?channel=cyan&h=100");
  ASSERT_EQ(plane->status, 200);
  // A height of 100 was asked for and 200 comes back: the number is not taken literally here.
  EXPECT_EQ(preview::decode_image_rgb(plane->body)->height, 200);
  struct Case {
    std::string query;
    int status;
  } cases[] = {{"?channel=Cyan", 400}, {"?substrate=white%20", 400}, {"?substrate=%23A0b1C2", 200}};
  // Unlike h, channel and substrate are matched exactly: a capital or a trailing space gives 400.
  // A colour may mix cases, and its # is sent as %23 because a bare one would start a URL
  // fragment.
  for (const auto& c : cases) EXPECT_EQ(get(base + c.query)->status, c.status) << c.query;
  // The wildcard does not hide a missing file: that the file exists is settled before the tag is
  // compared.
  EXPECT_EQ(get("/api/unassigned/older:none.isi/ripped", "*")->status, 404);
  std::ofstream(out_ / "junk.isi") << "no header here";
  EXPECT_EQ(get("/api/unassigned/older:junk.isi/ripped")->status, 404);
  // The same junk file gives 404 without a tag but 304 with the wildcard, so the tag is compared
  // before the missing header can turn the answer into 404.
  EXPECT_EQ(get("/api/unassigned/older:junk.isi/ripped", "*")->status, 304);
}

}  // namespace
}  // namespace tollmark::rip
