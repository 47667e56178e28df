/*
 * Checks how .isi print files are read, from choosing a machine profile to the corrected ink
 * totals, on files written to a temporary folder. The usual path is to fill an IsiSpec, write it,
 * parse its header under the zond profile, build raster facts from path and header, and pass those
 * with the drop sizes per channel to the correction code. Parsing comes before counting because
 * the facts are built from the header. The completeness tests cut or alter such files at chosen
 * points and compare the reason given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <random>

#include "isi/ink_correction.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"
#include "isi/isi_packbits.hpp"
#include "isi/isi_raster.hpp"
#include "rip/ripped/isi_completeness.hpp"
#include "support/isi_writer.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::isi {
namespace {

using test::IsiSpec;
using test::TempDir;

const MachineProfile& zond() { return profile_row("zond"); }

// Takes ints rather than chars because a brace list of char would reject 0xFE as a narrowing
// conversion where char is signed. Appending byte by byte also keeps zero bytes, which a C string
// literal would end at.
std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

void truncate_to(const fs::path& p, uint64_t size) { fs::resize_file(p, size); }

// --- machine profiles -----------------------------------------------------------------------

TEST(IsiProfiles, MachineSettingAndOverrides) {
  EXPECT_EQ(machine_profile_from(nullptr, nullptr).key, "zond");
  // The machine setting matches in spite of its capital letter and the text after the name. A null
  // or unrecognised setting falls back to the zond row with its eight planes.
  EXPECT_EQ(machine_profile_from("Brenmar 360m", nullptr).key, "brenmar");
  EXPECT_EQ(machine_profile_from("osvik-360", nullptr).key, "zond");
  EXPECT_EQ(machine_profile_from("unknown", nullptr).binary_order.size(), 8u);

  Json eight = Json::array({"a", "b", "c", "d", "e", "f", "g", "h"});
  Json nine = eight;
  nine.push_back("i");
  EXPECT_EQ(machine_profile_from("zond", {{"binary_order", eight}}).binary_order[0], "a");
  // A plane order is taken only when its length equals the plane count of the row, so nine names
  // against eight planes are ignored and the built-in order, starting with black, stays.
  EXPECT_EQ(machine_profile_from("zond", {{"binary_order", nine}}).binary_order[0], "black");
  // The plane count of the chosen row decides: 10 under brenmar.
  EXPECT_EQ(machine_profile_from("brenmar", {{"binary_order", eight}}).binary_order[0], "black");

  // A tag override may be a list or a bare string; the string "White" becomes a list of one.
  auto tags = machine_profile_from("zond", {{"isi_tags", {{"primer", {"Primer"}}, {"white", "White"}}}}).isi_tags;
  auto tags_of = [&](const std::string& channel) -> std::optional<std::vector<std::string>> {
    for (const auto& [ch, list] : tags)
      if (ch == channel) return list;
    return std::nullopt;
  };
  EXPECT_EQ(tags_of("primer"), std::vector<std::string>{"Primer"});
  EXPECT_EQ(tags_of("white"), std::vector<std::string>{"White"});
  // Volumes may arrive as text or as numbers, so "1.4" and 2 both end up as doubles under integer
  // level keys.
  auto lv = machine_profile_from("zond", {{"level_volumes", {{"1", "1.4"}, {"2", 2}, {"3", 3}}}}).level_volumes;
  EXPECT_DOUBLE_EQ(lv[1], 1.4);
  EXPECT_DOUBLE_EQ(lv[2], 2.0);
  // The key "two" is not a level number, so it does not set level 2, which keeps its built-in
  // 2.3333333333333335.
  auto bad = machine_profile_from("zond", {{"level_volumes", {{"1", 1.4}, {"two", 2}}}}).level_volumes;
  EXPECT_DOUBLE_EQ(bad[2], 2.3333333333333335);
  // An empty list is a real override here and clears the dual-head channels; it is not treated as
  // an absent value.
  EXPECT_TRUE(machine_profile_from("zond", {{"dual_head", Json::array()}}).dual_head.empty());
  // Not an object: no overrides.
  EXPECT_EQ(machine_profile_from("zond", Json::array({1})).binary_order.size(), 8u);
}

TEST(IsiProfiles, TagCandidatesAndColormap) {
  auto merged = all_tag_candidates();
  ASSERT_EQ(merged.size(), 9u);
  EXPECT_EQ(merged[6].first, "primer");
  // The order of the candidates matters: Spot3 is looked up before Primer, and the header test
  // with both tags relies on that.
  EXPECT_EQ(merged[6].second, (std::vector<std::string>{"Spot3", "Primer"}));
  // Names are trimmed and matched without regard to case, so " Lc " gives light_cyan and "spot3"
  // gives primer. Spot4 comes through as its own name in lower case.
  EXPECT_EQ(colormap_to_channels({"Black", "spot3", " Lc ", "Spot4"}),
            (std::vector<std::string>{"black", "primer", "light_cyan", "spot4"}));
}

// --- PackBits ---------------------------------------------------------------------------------

TEST(IsiPackBits, DecodesRuns) {
  // Control byte 0x02 copies the next 2 + 1 = 3 bytes. 0xFE is -2 as a signed byte and repeats the
  // following 0x07 for 1 + 2 = 3 times, which makes six bytes out of six.
  const std::string d = bytes_of({0x02, 0x01, 0x02, 0x03, 0xFE, 0x07});
  auto [out6, pos6] = decompress_packbits_row(d, 0, 6);
  EXPECT_EQ(out6, bytes_of({1, 2, 3, 7, 7, 7}));
  EXPECT_EQ(pos6, 6u);
  // With a row width of 4 the repeat run is cut to one byte, yet the position still moves past the
  // whole run to 6, so the next row would start at a control byte.
  auto [out4, pos4] = decompress_packbits_row(d, 0, 4);
  EXPECT_EQ(out4, bytes_of({1, 2, 3, 7}));
  EXPECT_EQ(pos4, 6u);
  // 0x80 is a no-op in PackBits: it is skipped without output, and 0x00 then copies the single
  // byte 9.
  EXPECT_EQ(decompress_packbits_row(bytes_of({0x80, 0x00, 0x09}), 0, 1).first, bytes_of({9}));
  // The control byte promises six literal bytes but two are left, so the row is filled up with
  // zeros to its width of 4.
  EXPECT_EQ(decompress_packbits_row(bytes_of({0x05, 0x01, 0x02}), 0, 4).first, bytes_of({1, 2, 0, 0}));
  // A repeat code without its value byte yields a zero row. The position comes back as 2 for an
  // input of one byte, so a caller must not assume that it lies within the data.
  auto [tail, tpos] = decompress_packbits_row(bytes_of({0xFE}), 0, 3);
  EXPECT_EQ(tail, bytes_of({0, 0, 0}));
  EXPECT_EQ(tpos, 2u);
  // A start beyond the input gives zeros and leaves the position where it was.
  auto [past, ppos] = decompress_packbits_row(bytes_of({1}), 5, 2);
  EXPECT_EQ(past, bytes_of({0, 0}));
  EXPECT_EQ(ppos, 5u);
  // The writer's encoder round-trips.
  std::string row;
  // The row opens with a long stretch of zeros, then has runs of six equal bytes broken by a zero
  // at every seventh place. At 700 bytes it also exceeds the 128 bytes that one PackBits packet
  // can produce, so the encoder has to split it.
  for (int i = 0; i < 700; ++i) row.push_back(static_cast<char>(i % 7 == 0 ? 0 : (i / 50) & 0xFF));
  EXPECT_EQ(decompress_packbits_row(test::packbits_encode(row), 0, row.size()).first, row);
}

// --- header -------------------------------------------------------------------------------------

TEST(IsiHeaderTest, ReadsTheFacts) {
  TempDir dir;
  IsiSpec spec;
  spec.hdots = 1270;
  spec.vdots = 3;
  // A fractional resolution shows where rounding happens: the label gives 360, but the width uses
  // the exact value, 1270 / 359.9 = 3.52876, rounded to 3.5288 inches, and 89.63 mm after
  // multiplying by 25.4.
  spec.hdpi = 359.9;
  spec.vdpi = 720;
  spec.colormap = {"Black", "Cyan", "Magenta", "Yellow", "LightCyan", "Odd"};
  spec.ink_ml = {{"Black", "1.5"}, {"Primer", "0.25"}, {"LightCyan", "2"}, {"Total", "3.75"}};
  // Drop sizes are read as whole numbers after trimming: " 3 " becomes 3, while "2.0" does not
  // qualify and becomes 0.
  spec.max_drops = {{"Black", " 3 "}, {"Cyan", "2.0"}};
  const auto path = dir / "a.isi";
  test::write_isi(path, spec);
  auto h = parse_isi_header(*platform::local_file_system(), path, zond());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->filename, "a.isi");
  EXPECT_EQ(h->hdots, 1270);
  EXPECT_EQ(h->resolution, "360x720");
  EXPECT_DOUBLE_EQ(h->width_in, 3.5288);
  EXPECT_DOUBLE_EQ(h->width_mm, 89.63);
  EXPECT_EQ(h->colormap, (std::vector<std::string>{"black", "cyan", "magenta", "yellow", "light_cyan", "odd"}));
  Json j = h->to_json();
  ASSERT_EQ(j.size(), 24u);
  // The JSON object keeps insertion order, so the position of a key is part of what is checked,
  // both here and for the ink usage keys.
  EXPECT_EQ(j.begin().key(), "filename");
  // Zond's channels, then light_cyan from the colour map, then total.
  std::vector<std::string> keys;
  // White and clear are not named in the spec's ink list, yet they still get a key, because the
  // profile's channels are listed whether or not the file reports them.
  for (auto& [k, v] : h->ink_usage_ml.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"black", "cyan", "magenta", "yellow", "white", "clear", "primer",
                                            "light_cyan", "total"}));
  EXPECT_DOUBLE_EQ(h->ink_usage_ml["primer"].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(h->ink_usage_ml["light_cyan"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(h->ink_usage_ml["total"].get<double>(), 3.75);
  EXPECT_EQ(h->max_drop_sizes["black"], 3);
  EXPECT_EQ(h->max_drop_sizes["cyan"], 0);
  // The spec sets no preview of its own, so the size must match the writer's default 4 by 2
  // bitmap. Later tests add this same size to ISI_PREVIEW_OFFSET to find where the raster begins.
  EXPECT_EQ(h->preview_size, static_cast<int64_t>(test::bmp_preview(4, 2).size()));
}

// Separates values that fall back from values that reject the whole header. Text such as "abc" for
// a resolution becomes 0, while infinite, NaN, negative or absurdly large or small numbers, a
// blank total and a fractional copy count make the parse return nothing.
TEST(IsiHeaderTest, EdgeCases) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string xml;  // inside <header>
    bool readable;
    // Left null for the unreadable cases, which have no header to look at; the loop tests the
    // pointer before calling it.
    std::function<void(const IsiHeader&)> check;
  } cases[] = {
      {"no dpi", "<hdots>12.7</hdots><hdpi>abc</hdpi>", true,
       [](const IsiHeader& h) {
         // 12.7 dots are truncated to 12, not rounded to 13. The unreadable resolution counts as
         // 0, and the width is then given as 0 instead of being divided by it.
         EXPECT_EQ(h.hdots, 12);
         EXPECT_EQ(h.hdpi, 0.0);
         EXPECT_EQ(h.width_in, 0.0);
         EXPECT_EQ(h.resolution, "0x0");
       }},
      {"copies with blanks", "<copies><hcopies> 3 </hcopies></copies>", true,
       [](const IsiHeader& h) {
         // Blanks around the number are trimmed, and the count that the file leaves out defaults
         // to 1.
         EXPECT_EQ(h.hcopies, 3);
         EXPECT_EQ(h.vcopies, 1);
       }},
      {"copies fraction", "<copies><hcopies>2.5</hcopies></copies>", false, nullptr},
      {"copies blank", "<copies><vcopies>  </vcopies></copies>", false, nullptr},
      {"total blank", "<InkUsageInMilliliters><Total> </Total></InkUsageInMilliliters>", false, nullptr},
      {"total absent", "<InkUsageInMilliliters><Black>x</Black></InkUsageInMilliliters>", true,
       [](const IsiHeader& h) {
         EXPECT_EQ(h.ink_usage_ml["black"].get<double>(), 0.0);
         EXPECT_EQ(h.ink_usage_ml["total"].get<double>(), 0.0);
         EXPECT_TRUE(h.max_drop_sizes.empty());
       }},
      {"spot3 wins even when bad", "<InkUsageInMilliliters><Spot3>n/a</Spot3><Primer>4</Primer></InkUsageInMilliliters>",
       true, [](const IsiHeader& h) { EXPECT_EQ(h.ink_usage_ml["primer"].get<double>(), 0.0); }},
      {"primer alone", "<InkUsageInMilliliters><Primer>4</Primer></InkUsageInMilliliters>", true,
       [](const IsiHeader& h) { EXPECT_EQ(h.ink_usage_ml["primer"].get<double>(), 4.0); }},
      {"empty colours", "<colormap><color> </color><color/></colormap>", true,
       [](const IsiHeader& h) { EXPECT_TRUE(h.colormap.empty()); }},
      {"infinite dots", "<hdots>inf</hdots>", false, nullptr},
      {"nan dpi", "<vdpi>nan</vdpi>", false, nullptr},
      {"resolution beyond any printer", "<hdpi>7e118</hdpi>", false, nullptr},
      {"resolution below one dot per inch", "<vdpi>1e-300</vdpi>", false, nullptr},
      {"negative resolution", "<vdpi>-720</vdpi>", false, nullptr},
      {"highest resolution", "<hdpi>100000</hdpi><vdpi>1</vdpi>", true,
       [](const IsiHeader& h) { EXPECT_EQ(h.resolution, "100000x1"); }},
      {"malformed", "<hdots>1</vdots>", false, nullptr},
      {"external entity is never loaded",
       "<!DOCTYPE header [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><imagename>&x;</imagename>", true,
       [](const IsiHeader& h) { EXPECT_EQ(h.image_name.find("root:"), std::string::npos); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xml = c.xml;
    std::string text;
    // A document type declaration has to stand before the root element, so for that case the
    // header tag is opened after the declaration's closing "]>", whose two characters the + 2
    // steps over.
    if (xml.rfind("<!DOCTYPE", 0) == 0) {
      const auto end = xml.find("]>") + 2;
      text = xml.substr(0, end) + "<header>" + xml.substr(end) + "</header>";
    } else {
      text = "<header>" + xml + "</header>";
    }
    const auto p = test::write_file(dir / "h.isi", text);
    auto h = parse_isi_header(*platform::local_file_system(), p, zond());
    ASSERT_EQ(h.has_value(), c.readable);
    if (h && c.check) c.check(*h);
  }
}

TEST(IsiHeaderTest, NoHeaderEndGivesNothing) {
  TempDir dir;
  // Without a closing header tag there is nothing to parse, and a header that stops early, an
  // empty file and a missing file all give the same empty result instead of an exception.
  EXPECT_FALSE(parse_isi_header(*platform::local_file_system(), test::write_file(dir / "x.isi", "<header><hdots>5</hdots>"), zond()));
  EXPECT_FALSE(parse_isi_header(*platform::local_file_system(), test::write_file(dir / "e.isi", ""), zond()));
  EXPECT_FALSE(parse_isi_header(*platform::local_file_system(), dir / "missing.isi", zond()));
  // "</header>" beyond the first 51200 bytes is not seen.
  EXPECT_FALSE(parse_isi_header(*platform::local_file_system(), test::write_file(dir / "far.isi", "<header>" + std::string(52000, ' ') + "</header>"),
                                zond()));
}

// --- completeness -------------------------------------------------------------------------------

IsiSpec small_spec(const std::string& compression) {
  IsiSpec s;
  s.hdots = 10;
  s.vdots = 6;
  s.compression = compression;
  // The level depends on plane, row and column, so that neighbouring rows differ and all four
  // levels occur. For example plane 1, row 2, column 3 gives 6 % 4 = 2.
  s.level = [](size_t plane, int64_t row, int64_t col) { return static_cast<int>((plane + row + col) % 4); };
  return s;
}

TEST(IsiCompleteness, ShortHeldAndWhole) {
  TempDir dir;
  for (std::string compression : {"PackBits", "NONE"}) {
    SCOPED_TRACE(compression);
    const auto p = dir / ("f-" + compression + ".isi");
    // The writer returns the full file size, which is also the size the check must work out from
    // the header and, with PackBits, from the row table.
    const uint64_t size = test::write_isi(p, small_spec(compression));
    EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()), std::nullopt);

    // A longer file is whole too.
    std::ofstream(p, std::ios::app) << "xx";
    EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()), std::nullopt);

    // A single missing byte is enough to make the file incomplete, and the message gives both the
    // present and the expected size.
    truncate_to(p, size - 1);
    EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()),
              "the rows are not written yet (" + std::to_string(size - 1) + " of " + std::to_string(size) + " bytes)");
    const uint64_t raster = ISI_PREVIEW_OFFSET + test::bmp_preview(4, 2).size();
    // Ten bytes into the raster a PackBits file is still inside its row table, so the table is
    // reported. An uncompressed file has no such table; its full size follows from the header, and
    // the byte counts are reported instead.
    truncate_to(p, raster + 10);
    if (compression == "NONE") {
      EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()), "the rows are not written yet (" + std::to_string(raster + 10) +
                                                       " of " + std::to_string(size) + " bytes)");
    } else {
      EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()), "the row table is not written yet");
    }
    // 100 bytes end before the closing header tag, so this reason comes ahead of those about the
    // raster, whatever the compression.
    truncate_to(p, 100);
    EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()), "the header is not written yet");
  }
  auto missing = rip::isi_incomplete_reason(*platform::local_file_system(), dir / "gone.isi", zond());
  ASSERT_TRUE(missing);
  // Finding the text at position 0 is a prefix test: the constant comes first and the system's
  // detail follows in brackets, which differs between platforms and is not compared.
  EXPECT_EQ(missing->rfind(std::string(rip::ISI_CANNOT_OPEN) + " (", 0), 0u);
  // A file that cannot be opened counts as held, unlike one whose header is merely unfinished.
  EXPECT_TRUE(rip::is_held_reason(*missing));
  EXPECT_FALSE(rip::is_held_reason("the header is not written yet"));
}

TEST(IsiCompleteness, TableNotFilledIn) {
  TempDir dir;
  const auto p = dir / "t.isi";
  const uint64_t size = test::write_isi(p, small_spec("PackBits"));
  const uint64_t table = ISI_PREVIEW_OFFSET + test::bmp_preview(4, 2).size();
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  // Table entries take 8 bytes, so this is the start of entry 5. Zeroing its first four bytes
  // leaves the file size unchanged, which means that only a look into the table can tell that the
  // file is unfinished.
  f.seekp(static_cast<std::streamoff>(table + 8 * 5));
  f.write("\0\0\0\0", 4);
  f.close();
  EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()), "the row table is not written yet");
  (void)size;

  // vdots 0: no table tests at all.
  IsiSpec s = small_spec("PackBits");
  s.vdots = 0;
  const auto z = dir / "z.isi";
  test::write_isi(z, s);
  EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), z, zond()), std::nullopt);
}

TEST(IsiCompleteness, HeldOpenByAnotherProgram) {
  TempDir dir;
  const auto p = dir / "held.isi";
  test::write_isi(p, small_spec("PackBits"));
  const auto ready = dir / "ready";
  // The background shell opens the file for appending on descriptor 3 and writes nothing, so the
  // content stays whole and the open handle is the sole reason to report. It creates the marker
  // after opening and then holds the file for 3 seconds.
  const std::string cmd = "sh -c 'exec 3>>\"" + p.string() + "\"; touch \"" + ready.string() + "\"; sleep 3' &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Waits up to 200 times 10 ms, about 2 seconds, for the marker. Without it the check could run
  // before the shell has opened the file.
  for (int i = 0; i < 200 && !fs::exists(ready); ++i) usleep(10000);
  EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()), std::string(rip::ISI_HELD_OPEN));
}

// --- ink correction -----------------------------------------------------------------------------

TEST(IsiInkCorrection, CountsDropLevels) {
  TempDir dir;
  for (std::string compression : {"PackBits", "NONE"}) {
    SCOPED_TRACE(compression);
    IsiSpec s;
    s.hdots = 4;
    s.vdots = 2;
    s.compression = compression;
    // The white plane (index 4 of the Zond order): row 0 levels 1 2 3 0, row 1 four level-1 dots.
    s.level = [](size_t plane, int64_t row, int64_t col) {
      // Cyan is plane 1 and is filled with level 3 on purpose: its drop size of 1 below must keep
      // those dots from being counted.
      if (plane != 4) return plane == 1 ? 3 : 0;
      if (row == 0) return static_cast<int>((col + 1) % 4);
      return 1;
    };
    const auto p = dir / ("ink-" + compression + ".isi");
    test::write_isi(p, s);
    auto h = parse_isi_header(*platform::local_file_system(), p, zond());
    ASSERT_TRUE(h);
    IsiRasterFacts facts = raster_facts(p, *h);
    Json drops = {{"black", 0}, {"cyan", 1}, {"white", 3}, {"clear", 2}};
    Json factors = compute_binary_corrections(facts, drops, zond());
    // White has five level-1 dots, one level-2 and one level-3. The volumes add up to 5 * 1.5 +
    // 2.3333 + 3 = 12.8333 and the levels to 5 + 2 + 3 = 10, which gives 1.28333.
    EXPECT_DOUBLE_EQ(factors["white"].get<double>(), 1.2833333333333334);
    EXPECT_DOUBLE_EQ(factors["clear"].get<double>(), 1.5);  // no dot: the level-1 volume
    // A largest drop of 1 leaves nothing to count, so no factor is returned; the ink computation
    // below applies the level-1 volume for cyan by itself.
    EXPECT_FALSE(factors.contains("cyan"));

    Json raw = {{"black", 10.0}, {"cyan", 10.0}, {"white", 10.0}, {"clear", 4.0}, {"total", 99.0}};
    Json ink = compute_corrected_ink(raw, drops, zond(), &facts);
    // White is 10 * 1.28333 * 2 = 25.6667 and clear 4 * 1.5 * 2 = 12, both doubled as dual-head
    // channels. Cyan is 10 * 1.5 = 15 and black, with drop 0, stays 10. The total is summed anew
    // to 62.6667 and the incoming 99 is dropped.
    EXPECT_EQ(ink.dump(), R"({"black":10.0,"cyan":15.0,"white":25.6667,"clear":12.0,"total":62.6667})");
  }
}

TEST(IsiInkCorrection, WithoutCounting) {
  const Json raw = {{"white", 10.0}, {"cyan", 10.0}, {"magenta", 0.0}, {"total", 20.0}};
  // No drop sizes at all: every channel the level-1 volume, dual-head doubled.
  EXPECT_EQ(compute_corrected_ink(raw, Json::object(), zond()).dump(),
            R"({"white":30.0,"cyan":15.0,"magenta":0.0,"total":45.0})");
  // Drop 0: no factor, still doubled.
  EXPECT_EQ(compute_corrected_ink({{"white", 10.0}}, {{"white", 0}}, zond()).dump(), R"({"white":20.0,"total":20.0})");
  // Drop 3 without a file: the level-1 volume.
  EXPECT_EQ(compute_corrected_ink({{"cyan", 10.0}}, {{"cyan", 3}}, zond()).dump(), R"({"cyan":15.0,"total":15.0})");
  // The incoming total is never carried over: with no channel to add up the result is 0.0, not
  // 5.0.
  EXPECT_EQ(compute_corrected_ink({{"total", 5.0}}, Json::object(), zond()).dump(), R"({"total":0.0})");
  EXPECT_TRUE(compute_binary_corrections({}, {{"cyan", 1}}, zond()).empty());
}

TEST(IsiInkCorrection, BadFilesGiveNoFactors) {
  TempDir dir;
  const Json drops = {{"white", 2}};
  // The facts are filled in by hand, because none of these files has a header to take them from.
  // Each case must end in an empty result, not an exception.
  IsiRasterFacts f;
  f.path = dir / "missing.isi";
  f.vdots = 2;
  f.hdots = 4;
  EXPECT_TRUE(compute_binary_corrections(f, drops, zond()).empty());
  // A table that would reach past the end of the file.
  f.path = test::write_file(dir / "short.isi", std::string(ISI_PREVIEW_OFFSET + 10, '\0'));
  // At 8 bytes an entry a million rows need a table of at least 8,000,000 bytes, far more than the
  // file holds.
  f.vdots = 1000000;
  EXPECT_TRUE(compute_binary_corrections(f, drops, zond()).empty());
  // First row offset 0.
  f.vdots = 1;
  EXPECT_TRUE(compute_binary_corrections(f, drops, zond()).empty());
  // A row length beyond the limit is refused before any buffer is sized.
  f.path = test::write_file(dir / "wide.isi", std::string(ISI_PREVIEW_OFFSET + 64, '\x01'));
  // Four dots share a byte, so 2^40 dots would ask for a row of 2^38 bytes.
  f.hdots = int64_t{1} << 40;
  EXPECT_TRUE(compute_binary_corrections(f, drops, zond()).empty());
}

TEST(IsiInkCorrection, CutShortFileCountsEarlierRows) {
  TempDir dir;
  IsiSpec s;
  s.hdots = 4;
  s.vdots = 3;
  s.level = [](size_t plane, int64_t row, int64_t) { return plane == 4 ? (row == 0 ? 1 : 3) : 0; };
  const auto p = dir / "cut.isi";
  const uint64_t size = test::write_isi(p, s);
  auto h = parse_isi_header(*platform::local_file_system(), p, zond());
  ASSERT_TRUE(h);
  // Cut inside row 1's data: row 2 starts past the end and is not counted.
  truncate_to(p, size - 3);
  Json f = compute_binary_corrections(raster_facts(p, *h), {{"white", 3}}, zond());
  // Row 0: four level-1 dots; row 1 (partly zeros) still counts what it decodes.
  ASSERT_TRUE(f.contains("white"));
  // Row 0 has level-1 dots, which alone give 1.5, and level-3 dots pull the factor toward 1.0. Row
  // 0 therefore keeps it above 1.0 however much of row 1 can be decoded, and the exact value is
  // left open.
  EXPECT_GT(f["white"].get<double>(), 1.0);
  EXPECT_LE(f["white"].get<double>(), 1.5);
}

// A header of no dots across gives uncompressed rows of no bytes: each reads as an empty row.
TEST(IsiRaster, RowsOfNoBytesReadEmpty) {
  TempDir dir;
  IsiSpec s;
  s.hdots = 0;
  s.vdots = 3;
  s.compression = "NONE";
  const auto p = dir / "narrow.isi";
  test::write_isi(p, s);
  std::ofstream(p, std::ios::binary | std::ios::app) << "xx";  // bytes past the raster's start
  auto h = parse_isi_header(*platform::local_file_system(), p, zond());
  ASSERT_TRUE(h);
  RasterRowReader reader(*platform::local_file_system(), p, raster_layout(h->hdots, h->vdots, h->preview_size, zond().channels.size(), true));
  int rows = 0;
  // next() must succeed before row() is read, and it turns false after the last row. It steps once
  // per dot row, so the count is 3 and not 3 times the number of planes.
  while (reader.next()) {
    EXPECT_TRUE(reader.row().empty());
    ++rows;
  }
  EXPECT_EQ(rows, 3);
  Json f = compute_binary_corrections(raster_facts(p, *h), {{"white", 3}}, zond());
  // No dots means both sums are zero, so a plain division would give NaN; any factor returned has
  // to be a finite number.
  for (auto& [ch, v] : f.items()) EXPECT_TRUE(std::isfinite(v.get<double>())) << ch;
}

TEST(IsiInkCorrection, BandsCountLikeOneReader) {
  TempDir dir;
  for (std::string compression : {"PackBits", "NONE"}) {
    SCOPED_TRACE(compression);
    IsiSpec s;
    // 37 dots fill nine bytes and a quarter of a tenth, and 101 rows do not split into equal
    // bands, so partial bytes and uneven band ends are both covered.
    s.hdots = 37;
    s.vdots = 101;
    s.compression = compression;
    s.level = [](size_t plane, int64_t row, int64_t col) {
      // A fixed mix of row, column and plane gives the same pattern in each run. Plane 4, row 1,
      // column 3: (131 + 51) * 7 = 1274, shifted right by 2 is 318, and 318 % 4 = 2.
      return static_cast<int>((static_cast<uint64_t>(row * 131 + col * 17) * (plane + 3) >> 2) % 4);
    };
    const auto p = dir / ("bands-" + compression + ".isi");
    const uint64_t size = test::write_isi(p, s);
    auto h = parse_isi_header(*platform::local_file_system(), p, zond());
    ASSERT_TRUE(h);
    const Json drops = {{"white", 3}, {"black", 2}, {"cyan", 3}};
    // The whole file has to come first. Resizing a cut file back to full length would fill the end
    // with zeros instead of restoring its rows.
    for (uint64_t cut : {uint64_t{0}, size / 7}) {
      truncate_to(p, size - cut);  // cut short: the rows past the end stay uncounted in every band
      const Json one = compute_binary_corrections(raster_facts(p, *h), drops, zond());
      for (uint64_t band : {uint64_t{1}, uint64_t{1000}, uint64_t{3000}}) {
        SCOPED_TRACE(band);
        // Comparing the dumped text asks for identical results, not merely close ones, for every
        // band size. The SCOPED_TRACE value tells which size failed.
        EXPECT_EQ(compute_binary_corrections(raster_facts(p, *h), drops, zond(), band).dump(), one.dump());
      }
      EXPECT_EQ(one.size(), 3u);
    }
  }
}

TEST(IsiInkCorrection, ColormapOrderIsFollowed) {
  TempDir dir;
  IsiSpec s;
  s.hdots = 4;
  s.vdots = 1;
  s.colormap = {"White", "Black"};
  // With this colour map plane 0 is white, while the zond order would make it black. Mixing the
  // two up would swap the factors: level 3 alone gives 3 / 3 = 1.0 and level 1 alone gives 1.5 / 1
  // = 1.5.
  s.level = [](size_t plane, int64_t, int64_t) { return plane == 0 ? 3 : 1; };
  const auto p = dir / "cm.isi";
  test::write_isi(p, s);
  auto h = parse_isi_header(*platform::local_file_system(), p, zond());
  ASSERT_TRUE(h);
  Json f = compute_binary_corrections(raster_facts(p, *h), {{"white", 3}, {"black", 2}, {"cyan", 2}}, zond());
  EXPECT_DOUBLE_EQ(f["white"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(f["black"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(f["cyan"].get<double>(), 1.5);  // no plane: level-1 volume
  const auto& lut = pixel_lut();
  // A byte holds four dots of two bits. 0x1B is 00 01 10 11, one dot of each level, and the empty
  // one is not counted; 0xE4 is the same in reverse order, and 0x55 is 01 four times.
  EXPECT_EQ(lut[0x1B].n1 + lut[0x1B].n2 + lut[0x1B].n3, 3);
  EXPECT_EQ(lut[0xE4].n3, 1);
  EXPECT_EQ(lut[0x55].n1, 4);
}

}  // namespace
}  // namespace tollmark::isi

namespace tollmark::isi {
namespace {

TEST(IsiWriterPdf, PageRenderedPerInkIsReadBack) {
  TempDir dir;
  test::PageDef page;
  page.media = test::Rect{0, 0, 144, 72};
  page.content = test::fill_rect_gray(0, 0, 72, 72, 0.0);  // the left half black
  const auto pdf = test::one_page_pdf(dir / "half.pdf", page);
  std::recursive_mutex render_lock;
  // At 72 dots per inch one PDF point becomes one dot, so the page of 144 by 72 points gives the
  // hdots and vdots expected below. The mutex is handed in for the rendering.
  IsiSpec s = test::isi_spec_from_pdf(pdf, 0, 72, render_lock);
  // These drop sizes travel through the written header and come back as max_drop_sizes. Without
  // them the channels would not be counted from the rows.
  s.max_drops = {{"Black", "3"}, {"Cyan", "3"}, {"White", "3"}};
  const auto p = dir / "pdf.isi";
  test::write_isi(p, s);
  auto h = parse_isi_header(*platform::local_file_system(), p, zond());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->hdots, 144);
  EXPECT_EQ(h->vdots, 72);
  EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), p, zond()), std::nullopt);
  Json f = compute_binary_corrections(raster_facts(p, *h), h->max_drop_sizes, zond());
  EXPECT_DOUBLE_EQ(f["black"].get<double>(), 1.0);  // full black: level-3 dots only
  EXPECT_DOUBLE_EQ(f["white"].get<double>(), 1.0);  // white under every painted dot
  EXPECT_DOUBLE_EQ(f["cyan"].get<double>(), 1.5);   // no cyan dot: the level-1 volume
}

}  // namespace
}  // namespace tollmark::isi


namespace tollmark::isi {
namespace {

TEST(IsiInkCorrection, WordCountAgreesWithTheTable) {
  std::mt19937 rng(5);
  // The lengths lie around multiples of 8, so that data shorter than a word, exact words and
  // leftover bytes are all tried; 1001 is 125 words and one byte.
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 64u, 1001u}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data(n);
    // About a quarter of the bytes are forced to zero, since purely random data would seldom
    // contain empty bytes. The fixed seed gives the same data in each run.
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    LevelCounts fast;
    count_levels(data.data(), n, fast);
    uint64_t n1 = 0, n2 = 0, n3 = 0;
    for (auto b : data) {
      n1 += pixel_lut()[b].n1;
      n2 += pixel_lut()[b].n2;
      n3 += pixel_lut()[b].n3;
    }
    EXPECT_EQ(fast.n1, n1);
    EXPECT_EQ(fast.n2, n2);
    EXPECT_EQ(fast.n3, n3);
  }
}

// Damaged files of every kind are reported, never crash a reader.
TEST(IsiRobustness, DamagedFilesNeverBreakTheReaders) {
  TempDir dir;
  IsiSpec s;
  s.hdots = 40;
  s.vdots = 12;
  s.max_drops = {{"Black", "3"}, {"White", "2"}};
  s.level = [](size_t plane, int64_t row, int64_t col) { return static_cast<int>((plane * 7 + row * 3 + col) % 4); };
  const auto good = dir / "good.isi";
  test::write_isi(good, s);
  std::string bytes = test::read_text(good);
  // The 9 is the length of the closing tag, so the damage to the header can reach the tag itself.
  const size_t header_end = bytes.find("</header>") + 9;
  const size_t raster = ISI_PREVIEW_OFFSET + test::bmp_preview(4, 2).size();
  // The fixed seed makes the damage the same in each run, so a failing round can be repeated.
  std::mt19937 rng(11);
  for (int i = 0; i < 120; ++i) {
    std::string damaged = bytes;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; ++f) {
      // Alternately the header text and the row table / rows.
      const size_t at = (i % 2) ? rng() % header_end : raster + rng() % (damaged.size() - raster);
      damaged[at] = static_cast<char>(rng());
    }
    // Every fifth file is also cut to a random length, which may be 0. This comes after the flips
    // because their positions are chosen for the full length.
    if (i % 5 == 0) damaged.resize(rng() % damaged.size());
    const auto p = test::write_file(dir / "bad.isi", damaged);
    auto h = parse_isi_header(*platform::local_file_system(), p, zond());
    (void)rip::isi_incomplete_reason(*platform::local_file_system(), p, zond());
    if (h) {
      Json f = compute_binary_corrections(raster_facts(p, *h), h->max_drop_sizes, zond());
      // An empty header is an accepted outcome. When damage leaves the header readable, its sizes
      // and offsets may be wrong, and the factors must still not become infinite or NaN.
      for (auto& [ch, v] : f.items()) EXPECT_TRUE(std::isfinite(v.get<double>())) << ch;
    }
  }
}

}  // namespace
}  // namespace tollmark::isi
