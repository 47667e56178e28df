// The plane decoder of ripped files, the print simulation, orientation and the plane cache, on
// ripped files written in the real on-disk layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"
#include "preview/ripped/plane_cache.hpp"
#include "preview/ripped/plane_decoder.hpp"
#include "preview/ripped/print_simulation.hpp"
#include "preview/ripped/ripped_inputs.hpp"
#include "support/isi_writer.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/files.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// The order matches the colormap in spec4, so the plane number p passed to a level callback is an
// index into this list: 0 is black, 3 is spot4.
const std::vector<std::string> FOUR = {"black", "cyan", "white", "spot4"};

// Equal resolution both ways makes dots square, so a decoded plane keeps the proportions of hdots
// to vdots unless a test changes the dpi.
test::IsiSpec spec4(int64_t hdots, int64_t vdots, const std::string& compression = "PackBits") {
  test::IsiSpec s;
  s.hdots = hdots;
  s.vdots = vdots;
  s.hdpi = 360;
  s.vdpi = 360;
  s.compression = compression;
  s.colormap = {"Black", "Cyan", "White", "Spot4"};
  return s;
}

// Reads the facts back from the written header. Tests that damage a file call this first, so that
// the decoder gets the facts of the intact file together with the damaged bytes.
RasterFacts facts_of(const fs::path& p) {
  isi::MachineProfile profile = isi::profile_row("zond");
  auto h = isi::parse_isi_header(*platform::local_file_system(), p, profile);
  EXPECT_TRUE(h);
  return RasterFacts{h->hdots, h->vdots, h->hdpi, h->vdpi, h->preview_size, h->compression};
}

// Returns a reference into d, so d must outlive it. A missing plane throws and thereby fails the
// test at once.
const Image& plane(const DecodedPlanes& d, const std::string& name) {
  for (const auto& [k, img] : d.images)
    if (k == name) return img;
  throw std::runtime_error("no plane " + name);
}

Image grey(int w, int h, uint8_t v) { return Image(w, h, 1, v); }

TEST(PlaneDecoder, SamplesRowsAndKeepsThePhysicalAspect) {
  // Rows are spread evenly from the first to the last, both included: the middle one of three is
  // 999 / 2 = 499.5, rounded to 500. A single row is the first.
  EXPECT_EQ(sampled_rows(1000, 3), (std::vector<int64_t>{0, 500, 999}));
  EXPECT_EQ(sampled_rows(5, 1), (std::vector<int64_t>{0}));
  test::TempDir dir;
  // 600 x 360 dots at 60 x 36 dpi is 10 x 10 inches: a 70-row preview is 70 pixels wide; the same
  // dots at 120 or 72 dpi across are half as wide, or 58 pixels.
  struct Case {
    double hdpi;
    int width;
  } cases[] = {{60, 70}, {120, 35}, {72, 58}, {0, 4200}};  // 0 dpi counts as 1
  for (const auto& c : cases) {
    auto s = spec4(600, 360);
    s.hdpi = c.hdpi;
    s.vdpi = 36;
    s.compression = "NONE";
    const fs::path p = dir.path() / "aspect.isi";
    test::write_isi(p, s);
    auto d = decode_planes(*platform::local_file_system(), p, facts_of(p), FOUR, 70);
    // The width is 70 times the inches across divided by the 10 inches down. At 72 dpi, 600 dots
    // are 8.33 inches, hence 58; at 1 dpi they are 600 inches, hence 4200, more pixels than there
    // are dots.
    EXPECT_EQ(plane(d, "black").width, c.width) << c.hdpi;
    EXPECT_EQ(plane(d, "black").height, 70);
  }
}

TEST(PlaneDecoder, PackBitsAndPlainFilesGiveTheSamePresence) {
  test::TempDir dir;
  // The name of the compression is not case-sensitive: the other tests write NONE.
  for (const char* compression : {"PackBits", "none", ""}) {
    auto s = spec4(8, 300, compression);
    // black: one dot of four inked (level 1) in every row; cyan: all four (mixed levels) on row 0
    // only; white: nothing; spot4: everything.
    s.level = [](size_t p, int64_t row, int64_t col) {
      if (p == 0) return col % 4 == 0 ? 1 : 0;
      if (p == 1) return row == 0 ? static_cast<int>(1 + col % 3) : 0;
      if (p == 3) return 3;
      return 0;
    };
    const fs::path p = dir.path() / "planes.isi";
    test::write_isi(p, s);
    auto d = decode_planes(*platform::local_file_system(), p, facts_of(p), FOUR, 700);
    const Image& black = plane(d, "black");
    // 700 rows were asked for, but the raster has 300.
    ASSERT_EQ(black.height, 300) << compression;  // never more rows than the raster has
    ASSERT_EQ(black.width, 8 * 300 / 300 * 1);
    auto b2 = decode_planes(*platform::local_file_system(), p, facts_of(p), FOUR, 75);
    const Image& quarter = plane(b2, "black");
    // 75 rows of 300 shrink the 8 dots to 2 pixels, so a pixel covers four dots.
    EXPECT_EQ(quarter.width, 2);
    // The value is the inked share of the dots, 255 / 4 = 63.75 rounded to 64. The level of a dot
    // does not count: cyan's mixed levels below still give a full 255.
    EXPECT_EQ(quarter.row(0)[0], 64) << compression;  // one inked dot of four
    EXPECT_EQ(plane(b2, "spot4").row(10)[1], 255);
    // Rows are picked, not averaged: a mean of rows 0 to 3 would give cyan about 64 here. Output
    // row 1 shows raster row 4, where cyan has no ink.
    EXPECT_EQ(plane(b2, "cyan").row(0)[0], 255);
    EXPECT_EQ(plane(b2, "cyan").row(1)[0], 0);
    // One inked row is enough to keep cyan off the list of empty planes.
    EXPECT_EQ(b2.empty, (std::vector<std::string>{"white"})) << compression;
  }
}

TEST(PlaneDecoder, BadRastersFailWithTheirMessages) {
  test::TempDir dir;
  auto write = [&](const test::IsiSpec& s) {
    const fs::path p = dir.path() / "bad.isi";
    test::write_isi(p, s);
    return p;
  };
  // Returns the message of an InvalidIsiData, or an empty text when the decode succeeds, which
  // then differs from the expected message. Another type of exception passes through and fails the
  // test.
  auto message = [&](const fs::path& p, RasterFacts f, const std::vector<std::string>& planes) -> std::string {
    try {
      decode_planes(*platform::local_file_system(), p, f, planes, 700);
    } catch (const InvalidIsiData& e) {
      return e.what();
    }
    return "";
  };
  const fs::path plain = write(spec4(8, 10, "NONE"));
  RasterFacts f = facts_of(plain);
  EXPECT_EQ(message(plain, f, {}), "ISI header has no raster size or colormap");
  RasterFacts zero = f;
  zero.hdots = 0;
  EXPECT_EQ(message(plain, zero, FOUR), "ISI header has no raster size or colormap");
  // f still describes the full raster, so a single missing byte has to be noticed by comparing it
  // with the file's size.
  fs::resize_file(plain, fs::file_size(plain) - 1);
  EXPECT_EQ(message(plain, f, FOUR), "uncompressed ISI is shorter than its rows");

  const fs::path packed = write(spec4(8, 10));
  RasterFacts pf = facts_of(packed);
  {
    // Opening for both reading and writing keeps the contents; an output stream alone would
    // truncate the file. The block closes the stream, and so flushes it, before the decoder opens
    // the file.
    std::fstream io(packed, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(isi::ISI_PREVIEW_OFFSET + pf.preview_size));
    io.write("\0\0\0\0", 4);  // first table entry 0
  }
  EXPECT_EQ(message(packed, pf, FOUR), "PACKBITS ISI has no usable row offset table");
  // The row offset table follows the preview and takes 8 bytes for a row, 80 for ten rows. The cut
  // leaves 79, so the table itself is incomplete.
  fs::resize_file(packed, isi::ISI_PREVIEW_OFFSET + pf.preview_size + 8 * 10 - 1);
  EXPECT_EQ(message(packed, pf, FOUR), "PACKBITS ISI has no usable row offset table");
  // An absent file is reported as a system error, apart from the invalid data above.
  EXPECT_THROW(decode_planes(*platform::local_file_system(), dir.path() / "missing.isi", pf, FOUR), std::system_error);
}

TEST(PlaneDecoder, CorruptRowsDecodeToZerosWithoutFailing) {
  test::TempDir dir;
  auto s = spec4(8, 4);
  // Ink on every dot, so a zero in the decoded planes can come only from the damage done below.
  s.level = [](size_t, int64_t, int64_t) { return 2; };
  const fs::path p = dir.path() / "cut.isi";
  test::write_isi(p, s);
  RasterFacts f = facts_of(p);
  const uint64_t table = isi::ISI_PREVIEW_OFFSET + f.preview_size;
  {
    // Row 2 starts far past the end of the file.
    std::fstream io(p, std::ios::in | std::ios::out | std::ios::binary);
    // The second entry of the table, 8 bytes in, says where row 2 starts.
    io.seekp(static_cast<std::streamoff>(table + 8 * 1));
    io.write("\xff\xff\xff\x7f", 4);
  }
  // The last row's stream is cut short.
  fs::resize_file(p, fs::file_size(p) - 2);
  auto d = decode_planes(*platform::local_file_system(), p, f, FOUR, 700);
  const Image& black = plane(d, "black");
  // The damage stays local: row 0 decodes in full while row 2 becomes blank. All four raster rows
  // are output, so the row numbers here are those of the raster.
  EXPECT_EQ(black.row(0)[0], 255);
  EXPECT_EQ(black.row(2)[0], 0);
  // A plane with blank rows caused by damage does not count as empty while other rows hold ink.
  EXPECT_EQ(d.empty.size(), 0u);
}

TEST(PrintSimulation, CompositeColours) {
  // Inks of one colour add up and stop at full strength. Light cyan alone takes 89 from red (255
  // to 166); with cyan at 200 that makes 289, so red is 0. Multiplying the two would leave about
  // 36. Full black hides both white and cyan.
  struct Case {
    std::vector<std::pair<std::string, uint8_t>> inks;
    Rgb substrate;
    Rgb expect;
  } cases[] = {
      {{}, {255, 255, 255}, {255, 255, 255}},
      {{{"cyan", 255}}, {255, 255, 255}, {0, 255, 255}},
      {{{"cyan", 255}, {"magenta", 255}}, {255, 255, 255}, {0, 0, 255}},
      {{{"light_cyan", 255}}, {255, 255, 255}, {166, 255, 255}},
      {{{"black", 255}, {"white", 255}, {"cyan", 80}}, {255, 255, 255}, {0, 0, 0}},
      {{{"black", 128}}, {255, 255, 255}, {127, 127, 127}},
      {{{"white", 255}}, {0, 0, 0}, {233, 233, 231}},
      {{{"white", 255}}, {255, 255, 255}, {246, 246, 244}},
      {{{"clear", 255}}, {0, 0, 0}, {56, 56, 56}},
      {{{"cyan", 200}, {"light_cyan", 255}}, {255, 255, 255}, {0, 255, 255}},
      {{{"primer", 255}}, {10, 20, 30}, {10, 20, 30}},
  };
  for (const auto& c : cases) {
    // The blank primer plane gives the composite a size even when the case lists no inks.
    PlaneImages images = {{"primer", grey(2, 1, 0)}};
    for (const auto& [name, v] : c.inks) images.emplace_back(name, grey(2, 1, v));
    // The primer case replaces the list, since appending would leave two planes of that name, the
    // blank one first. Full primer must leave the substrate's colour as it is.
    if (!c.inks.empty() && c.inks[0].first == "primer") images = {{"primer", grey(2, 1, 255)}};
    Image out = composite(images, c.substrate);
    EXPECT_EQ((Rgb{out.pixels[0], out.pixels[1], out.pixels[2]}), c.expect) << c.inks.size();
  }
}

// A black bar at the top left and one cyan pixel at the bottom right: no turn or flip maps this
// picture onto itself, so one orientation alone matches a reference exactly.
Image asymmetric() {
  Image img(6, 4, 3, 255);
  for (int x = 0; x < 3; ++x) img.row(0)[x * 3] = img.row(0)[x * 3 + 1] = img.row(0)[x * 3 + 2] = 0;  // top-left bar
  // Byte 15 is the red value of the last of the six pixels.
  img.row(3)[15] = 0;
  return img;
}

TEST(PrintSimulation, OrientationFindsTheTurnOfTheReference) {
  const Image img = asymmetric();
  // Without a reference, or when the picture already matches it, the result is empty rather than
  // the name of an identity turn.
  EXPECT_FALSE(orientation_like(img, std::nullopt));
  EXPECT_FALSE(orientation_like(img, img));
  EXPECT_EQ(orientation_like(img, transpose_image(img, "ROTATE_90")), "ROTATE_90");
  EXPECT_EQ(orientation_like(img, transpose_image(img, "FLIP_LEFT_RIGHT")), "FLIP_LEFT_RIGHT");
  // A picture symmetric under a half turn stays unchanged on the tie.
  Image sym(4, 4, 3, 255);
  sym.row(0)[0] = sym.row(3)[9] = 0;
  EXPECT_FALSE(orientation_like(sym, transpose_image(sym, "ROTATE_180")));
  // The mappings themselves.
  Image g(3, 2, 1);
  for (int i = 0; i < 6; ++i) g.pixels[static_cast<size_t>(i)] = static_cast<uint8_t>(i);  // rows {0,1,2},{3,4,5}
  // ROTATE_90 turns counter-clockwise: the right column {2, 5} becomes the top row. ROTATE_270
  // turns clockwise, so its top row is the left column read upwards, {3, 0}.
  EXPECT_EQ(transpose_image(g, "ROTATE_90").pixels, (std::vector<uint8_t>{2, 5, 1, 4, 0, 3}));
  EXPECT_EQ(transpose_image(g, "ROTATE_270").pixels, (std::vector<uint8_t>{3, 0, 4, 1, 5, 2}));
  EXPECT_EQ(transpose_image(g, "TRANSVERSE").pixels, (std::vector<uint8_t>{5, 2, 4, 1, 3, 0}));
  // A name that is no known turn leaves the picture unchanged.
  EXPECT_EQ(transpose_image(g, "none").pixels, g.pixels);
}

TEST(PrintSimulation, EmbeddedPreviewIsReadOrAbsent) {
  test::TempDir dir;
  auto s = spec4(8, 2);
  s.preview_width = 5;
  s.preview_height = 3;
  const fs::path p = dir.path() / "p.isi";
  test::write_isi(p, s);
  // The caller passes the byte length of the preview, and the picture is read from that many
  // bytes; with 0 or 20 bytes below there is no complete BMP.
  auto img = embedded_preview(*platform::local_file_system(), p, static_cast<int64_t>(test::bmp_preview(5, 3).size()));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 5);
  EXPECT_EQ(img->height, 3);
  EXPECT_EQ(img->pixels[0], 0xC0);
  EXPECT_FALSE(embedded_preview(*platform::local_file_system(), p, 0));
  // A missing file gives no preview here, whereas decode_planes throws for one.
  EXPECT_FALSE(embedded_preview(*platform::local_file_system(), dir.path() / "none.isi", 100));
  EXPECT_FALSE(embedded_preview(*platform::local_file_system(), p, 20));  // a cut-off picture
}

TEST(RippedInputs, LabelsAndSubstrateColours) {
  const std::vector<std::pair<std::string, std::string>> display = {{"black", "Black"}, {"light_cyan", "Lt Cyan"}};
  // A display name wins; without one the label is made from the key, with underscores as spaces
  // and capitals on the words. A repeated plane gives one label.
  EXPECT_EQ(ripped_plane_labels({"black", "light_cyan", "spot4", "black"}, display),
            (Json{{"black", "Black"}, {"light_cyan", "Lt Cyan"}, {"spot4", "Spot4"}}));
  EXPECT_EQ(ripped_plane_labels({"light_cyan"}, {}), (Json{{"light_cyan", "Light Cyan"}}));
  // Clear is one flat colour here, unlike the checkerboard of substrate_image. An unknown name or
  // a hex colour with five digits falls back to white.
  struct Case {
    const char* s;
    Rgb c;
  } cases[] = {{"clear", {200, 208, 212}}, {"amber", {122, 78, 30}}, {"#1A2b3C", {26, 43, 60}},
               {"#1A2B3", {255, 255, 255}}, {"red", {255, 255, 255}}, {"", {255, 255, 255}}};
  for (const auto& c : cases) EXPECT_EQ(ripped_substrate_rgb(c.s), c.c) << c.s;
}

// A new fixture is made for each test, so the cache starts empty and builds() counts from 0.
// Headers are read through the app's own file layer and settings.
class PlaneCacheTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, int64_t vdots = 20) {
    auto s = spec4(16, vdots);
    // Black ink on the first four of 16 columns; the other planes stay blank.
    s.level = [](size_t p, int64_t, int64_t col) { return p == 0 && col < 4 ? 3 : 0; };
    const fs::path p = dir_.path() / name;
    test::write_isi(p, s);
    return p;
  }
  isi::IsiHeader header(const fs::path& p) { return *isi::parse_isi_header(app_.app().files(), p, app_.app().settings); }
  RippedPlaneCache& cache() { return *app_.app().service<RippedPlaneCache>(); }

  test::TempDir dir_;
  test::TestApp app_;
};

TEST_F(PlaneCacheTest, EntriesAreSharedEvictedAndRebuiltPerVersion) {
  const fs::path a = write("a.isi");
  auto e1 = cache().get_or_build(a, header(a), "", 0, 700);
  // Another spelling of the same path has to find the same entry.
  auto e2 = cache().get_or_build(dir_.path() / "." / "a.isi", header(a), "", 0, 700);
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(cache().builds(), 1u);
  // The requested height is part of an entry's identity.
  auto e1200 = cache().get_or_build(a, header(a), "", 0, 1200);
  EXPECT_NE(e1, e1200);
  EXPECT_EQ(cache().planes_for_thumb(a, header(a)), e1);  // smallest cached height, no decode
  EXPECT_EQ(cache().builds(), 2u);
  // Together with a's two entries this makes ten, more than the cache holds. The lookup at i == 5
  // renews a's 700 entry, so its 1200 entry is the one that gets dropped.
  for (int i = 0; i < 8; ++i) {
    const fs::path other = write("o" + std::to_string(i) + ".isi");
    cache().get_or_build(other, header(other), "", 0, 700);
    if (i == 5) cache().get_or_build(a, header(a), "", 0, 700);  // keeps a's 700 entry recent
  }
  EXPECT_EQ(cache().size(), RIPPED_PLANE_CACHE_MAX);
  // builds() tells a hit from a rebuild: it stays the same for the 700 entry and rises by one for
  // the dropped 1200 entry.
  const size_t before = cache().builds();
  cache().get_or_build(a, header(a), "", 0, 700);
  EXPECT_EQ(cache().builds(), before);
  cache().get_or_build(a, header(a), "", 0, 1200);  // evicted: built again
  EXPECT_EQ(cache().builds(), before + 1);
  // A rewritten file is decoded again.
  test::set_file_times(a, 1.5e9);
  cache().get_or_build(a, header(a), "", 0, 700);
  EXPECT_EQ(cache().builds(), before + 2);
  // Locks that guard a build must not pile up once it has finished.
  EXPECT_EQ(cache().build_locks(), 0u);
}

TEST_F(PlaneCacheTest, ConcurrentRequestsDecodeOnceAndFailuresCacheNothing) {
  const fs::path a = write("big.isi", 2000);
  const auto h = header(a);
  std::vector<std::future<PlaneEntryPtr>> futures;
  // std::launch::async makes the requests run on threads of their own. They capture a and h by
  // reference, which holds because all futures are collected before the test leaves this scope.
  for (int i = 0; i < 6; ++i)
    futures.push_back(std::async(std::launch::async, [&] { return cache().get_or_build(a, h, "", 0, 700); }));
  std::vector<PlaneEntryPtr> got;
  for (auto& f : futures) got.push_back(f.get());
  // Equal pointers and a single build show that later requests waited for the first decode and
  // shared its entry.
  for (auto& e : got) EXPECT_EQ(e, got[0]);
  EXPECT_EQ(cache().builds(), 1u);
  auto bad = h;
  bad.hdots = 0;
  // Nothing is cached at height 300, so the call reaches the decoder instead of returning the good
  // 700 entry. The second call must fail in the same way, not hang on a lock left by the first.
  EXPECT_THROW(cache().get_or_build(a, bad, "", 0, 300), InvalidIsiData);
  EXPECT_THROW(cache().get_or_build(a, bad, "", 0, 300), InvalidIsiData);  // not blocked, not cached
  EXPECT_EQ(cache().size(), 1u);
  EXPECT_EQ(cache().build_locks(), 0u);
  EXPECT_THROW(cache().get_or_build(dir_.path() / "gone.isi", h, "", 0, 700), std::system_error);
}

TEST_F(PlaneCacheTest, AFileTheDiskCannotReadFailsItsDecodeAndCachesNothing) {
  const fs::path a = write("a.isi");
  // The header is read before the fault is switched on, so the failure hits the decode and not
  // this step.
  const auto h = header(a);
  app_.faults().fail_reads_under(a, EIO);
  try {
    cache().get_or_build(a, h, "", 0, 700);
    // Reached only when nothing was thrown; without it a successful decode would pass unnoticed.
    ADD_FAILURE() << "decoded a file that could not be read";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::io_error);
  }
  EXPECT_EQ(cache().size(), 0u);
  app_.faults().stop_failing();
  // The same request works once the disk does, and the count of 1 shows that the failed attempt
  // was not counted as a build.
  EXPECT_TRUE(cache().get_or_build(a, h, "", 0, 700));
  EXPECT_EQ(cache().builds(), 1u);
}

TEST_F(PlaneCacheTest, ThePdfPageIsTheOrientationReference) {
  // A raster that is the page turned a quarter: the planes come back turned to match the page.
  const fs::path pdf = dir_.path() / "art.pdf";
  test::PageDef page;
  page.media = test::Rect{0, 0, 200, 100};
  page.content = "0 0 0 rg 0 60 40 40 re f";  // a black block at the top left of a landscape page
  test::one_page_pdf(pdf, page);
  auto s = spec4(50, 100);  // portrait raster: the page turned clockwise
  s.hdpi = s.vdpi = 72;
  // A block of 20 x 20 dots at the top right, where a clockwise quarter turn puts the page's top
  // left. It is the page's 40 x 40 block at half the scale.
  s.level = [](size_t p, int64_t row, int64_t col) { return p == 0 && row < 20 && col >= 30 ? 3 : 0; };
  const fs::path isi = dir_.path() / "turned.isi";
  test::write_isi(isi, s);
  auto e = cache().get_or_build(isi, header(isi), pdf.string(), 0, 100);
  // ROTATE_90 is counter-clockwise and so undoes the clockwise turn. The requested height of 100
  // applies to the raster before turning, hence the 50 rows afterwards.
  EXPECT_EQ(e->orientation, "ROTATE_90");
  EXPECT_EQ(e->images[0].second.width, 100);  // turned to landscape
  EXPECT_EQ(e->images[0].second.height, 50);
  EXPECT_EQ(e->images[0].second.row(5)[5], 255);  // the ink sits top left, like the page
  EXPECT_EQ(e->images[0].second.row(45)[95], 0);
  // A missing reference PDF gives no image instead of an exception.
  EXPECT_FALSE(cache().reference_image((dir_.path() / "missing.pdf").string(), 0));
  auto ref = cache().reference_image(pdf.string(), 7);  // out of range: the first page
  ASSERT_TRUE(ref);
  // The reference keeps the page's proportions of 200 to 100.
  EXPECT_EQ(ref->height, 300);
  EXPECT_EQ(ref->width, 600);
}

}  // namespace
}  // namespace tollmark::preview
