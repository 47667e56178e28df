// Reading faces from font files and collections: names and their ranking, the OS/2 fields and their
// defaults, embedding classes, scripts, cut-short files, and the face id.
#include <gtest/gtest.h>

#include <fstream>

#include "designer/colour/font_reader.hpp"
#include "font_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

using designer::FontFace;
using designer::MemorySource;

// Reads the faces from bytes held in memory, so these tests need no files. Bytes that are not a
// readable font give an empty vector, not an exception.
std::vector<FontFace> faces_of(const std::string& bytes) {
  MemorySource src(bytes);
  return designer::font_faces_of(src);
}

// Wraps bare tables in a font at offset 0, leaving a test free to omit tables or pass damaged
// ones. The version string is built with its length of 4, since a plain literal would end at its
// leading zero byte. No face comes back as nullopt.
std::optional<FontFace> one_face(const Tables& tables, const std::string& version = std::string("\0\1\0\0", 4)) {
  auto faces = faces_of(sfnt_at(0, version, tables));
  if (faces.empty()) return std::nullopt;
  return faces.front();
}

TEST(FontReader, SingleFontFieldsAndFormats) {
  FontSpec spec;
  spec.family = "Sample";
  spec.style = "Bold";
  spec.os2.weight = 700;
  auto faces = faces_of(font_file(spec));
  ASSERT_EQ(faces.size(), 1u);
  const Json j = faces[0].to_json();
  // Comparing the whole dump pins the order of the keys as well as their values. The PostScript
  // name still says "Regular" because the spec changes only family, style and weight.
  EXPECT_EQ(j.dump(),
            R"({"family":"Sample","style":"Bold","weight":700,"italic":false,"full_name":"Sample Bold",)"
            R"("postscript_name":"Sample-Regular","format":"ttf","index":0,"embedding":"installable",)"
            R"("available":true,"scripts":["latin"],"license":{"copyright":"","text":"","url":""}})");
  struct Case {
    std::string version;
    std::string format;
  } cases[] = {{std::string("\0\1\0\0", 4), "ttf"}, {"OTTO", "otf"}, {"true", "ttf"}};
  // The format follows the four-byte version tag at the start of the file; no file name is
  // involved here.
  for (const auto& c : cases) {
    spec.version = c.version;
    auto f = faces_of(font_file(spec));
    ASSERT_EQ(f.size(), 1u) << c.format;
    EXPECT_EQ(f[0].format, c.format);
  }
  // The first input is a complete font with only its tag changed, so the tag alone must rule it
  // out. The last two are shorter than a tag.
  for (const std::string& junk : {std::string("wOFF") + font_file().substr(4), std::string("wOF2xxxx"), std::string("OT"),
                                 std::string()})
    EXPECT_TRUE(faces_of(junk).empty());
}

TEST(FontReader, CollectionsCountGapsAndCutShortMembers) {
  const Tables good = font_tables({});
  const std::string otto = "OTTO";
  auto three = faces_of(collection({{otto, good}, {otto, good}, {otto, good}}));
  ASSERT_EQ(three.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i].index, i);
    EXPECT_EQ(three[i].format, "ttc");
  }
  // A member without a name table leaves a gap in the indices.
  const Tables no_name = {{"OS/2", os2_table({})}};
  // The index is the member's place in the collection, not its place in the result: the third face
  // returned is member 3, because member 2 has no name. Renumbering would make an id built from
  // the index point at the wrong member.
  auto gap = faces_of(collection({{otto, good}, {otto, good}, {otto, no_name}, {otto, good}}));
  ASSERT_EQ(gap.size(), 3u);
  EXPECT_EQ(gap[2].index, 3);
  // A member lying past the end of the file has no face; one whose table directory is cut short
  // spoils the whole file.
  std::string past_end = collection({{otto, good}, {otto, good}, {otto, good}});
  // The untouched bytes are kept for the second damage case, since the next lines overwrite an
  // offset in the other copy.
  const std::string cut = past_end;
  std::string third;
  put32(third, static_cast<uint32_t>(past_end.size() + 100));
  // A collection header holds tag, version and count in 12 bytes, then four bytes of offset per
  // member, so the third offset lies at 12 + 2 * 4 = 20.
  past_end.replace(20, 4, third);
  EXPECT_EQ(faces_of(past_end).size(), 2u);
  std::string many_tables = cut;
  // With three offsets the header ends at 12 + 3 * 4 = 24, where the first member begins; its
  // table count follows the four-byte tag. At least 0x7F00 directory entries of 16 bytes would
  // need 520192 bytes, far more than the file has.
  many_tables[24 + 4] = '\x7F';  // the first member claims 0x7Fxx tables
  EXPECT_TRUE(faces_of(many_tables).empty());
  // Face counts: clamped to 256, zero gives none, offsets cut short give none.
  std::vector<std::pair<std::string, Tables>> fonts(300, {otto, good});
  EXPECT_EQ(faces_of(collection(fonts)).size(), 256u);
  EXPECT_TRUE(faces_of(collection({}, 0)).empty());
  // The count claims five members but one is there, so the other offsets are read from bytes that
  // are not offsets. The check sets an upper bound of one face and accepts none as well.
  EXPECT_TRUE(faces_of(collection({{otto, good}}, 5)).size() <= 1u);
  // The explicit lengths keep the zero bytes. These 12 bytes end right after a count of 7, with no
  // offsets behind it; the 10 bytes of the next input end inside the count itself.
  EXPECT_TRUE(faces_of(std::string("ttcf\0\1\0\0\0\0\0\7", 12)).empty());
  EXPECT_TRUE(faces_of(std::string("ttcf\0\1\0\0\0\0", 10)).empty());
}

TEST(FontReader, NameRankingAndDecoding) {
  const std::string mac_family = "Mac\x8A";  // Mac Roman 0x8A is a-diaeresis
  struct Case {
    const char* name;
    // Each record gives name id, string bytes, platform, encoding and language. Platform 3 with
    // encoding 1 is Windows with UTF-16BE strings, platform 1 with encoding 0 is Mac Roman, and
    // language 0x0409 is US English.
    std::vector<NameRecord> names;
    // An empty family stands for "no face expected", since a font without a usable family name is
    // not listed.
    std::string family;
  } cases[] = {
      {"english-us wins", {{1, mac_family, 1, 0, 0}, {1, utf16be("Other"), 3, 1, 0x0407}, win_name(1, "English")}, "English"},
      {"other windows beats mac", {{1, mac_family, 1, 0, 0}, {1, utf16be("Other"), 3, 1, 0x0407}}, "Other"},
      {"mac roman decoded", {{1, mac_family, 1, 0, 0}}, "Mac\xC3\xA4"},
      {"first of equal rank stays", {win_name(1, "First"), win_name(1, "Second")}, "First"},
      {"mac encoding 1 and platform 2 unused", {{1, "X", 1, 1, 0}, {1, "Y", 2, 0, 0}}, ""},
      {"blank typographic family falls back", {win_name(16, "   "), win_name(1, "Plain")}, "Plain"},
      {"white space stripped", {win_name(1, " \t Spaced \x1F")}, "Spaced"},
      {"odd utf-16 ends in replacement", {{1, utf16be("Ab") + "x", 3, 1, 0x409}}, "Ab\xEF\xBF\xBD"},
      {"all blank: no face", {win_name(16, " "), win_name(1, " ")}, ""},
  };
  for (const auto& c : cases) {
    auto face = one_face({{"name", name_table(c.names)}});
    if (c.family.empty()) {
      EXPECT_FALSE(face) << c.name;
    } else {
      ASSERT_TRUE(face) << c.name;
      EXPECT_EQ(face->family, c.family) << c.name;
    }
  }
  // A string lying beyond the table is empty; one running past it is cut.
  std::string t = name_table({win_name(1, "Fam"), win_name(4, "Full")});
  // The table has a 6-byte header and 12-byte records, with the string offset at byte 10 of a
  // record. The second record's offset is thus at 6 + 12 + 10 = 28, and setting its high byte
  // moves the string at least 0x7F00 bytes on.
  t[6 + 12 + 10] = '\x7F';  // the full name's offset moves far beyond the table
  auto face = one_face({{"name", t}});
  ASSERT_TRUE(face);
  // With no name 2 either, the style is taken as "Regular", and the full name is put together from
  // family and style.
  EXPECT_EQ(face->full_name, "Fam Regular");  // an empty name 4 falls back
  // A name table shorter than six bytes gives no names.
  EXPECT_FALSE(one_face({{"name", std::string("\0\0\0", 3)}}));
}

TEST(FontReader, StyleFullNameAndLicenceFallbacks) {
  const std::string long_text(700, 'c');
  // There is no OS/2 table here, so weight, embedding and scripts show their defaults, and italic
  // has to come from the style name.
  auto face = one_face({{"name", name_table({win_name(1, "Sample"), win_name(2, "Bold Italic"), win_name(0, long_text),
                                             win_name(13, long_text), win_name(14, long_text)})}});
  ASSERT_TRUE(face);
  EXPECT_EQ(face->full_name, "Sample Bold Italic");
  EXPECT_TRUE(face->italic);  // no OS/2: from the style words
  EXPECT_EQ(face->weight, 400);
  EXPECT_EQ(face->embedding, "installable");
  EXPECT_TRUE(face->scripts.empty());
  EXPECT_EQ(face->license.copyright.size(), 500u);
  EXPECT_EQ(face->license.text.size(), 500u);
  EXPECT_EQ(face->license.url.size(), 700u);
  // Name 17, the typographic style, wins over name 2, so the "x" is not used. "Oblique" counts as
  // italic just as "Italic" does.
  auto oblique = one_face({{"name", name_table({win_name(1, "S"), win_name(17, "Light Oblique"), win_name(2, "x")})}});
  ASSERT_TRUE(oblique);
  EXPECT_EQ(oblique->style, "Light Oblique");
  EXPECT_TRUE(oblique->italic);
}

TEST(FontReader, Os2FieldsByLength) {
  struct Case {
    const char* name;
    // The values are, in order: version, weight, fsType, the four Unicode range words,
    // fsSelection, the first code page word and the table's length in bytes.
    Os2 os2;
    int weight;
    bool italic;
    std::vector<std::string> scripts;
  } cases[] = {
      {"weight 0", {1, 0, 0, {1, 0, 0, 0}, 0, 1, 86}, 400, false, {"latin"}},
      {"weight 1001", {1, 1001, 0, {1, 0, 0, 0}, 0, 1, 86}, 400, false, {"latin"}},
      {"weight 1", {1, 1, 0, {1, 0, 0, 0}, 0, 1, 86}, 1, false, {"latin"}},
      {"weight 1000, italic bit", {1, 1000, 0, {1, 0, 0, 0}, 1, 1, 86}, 1000, true, {"latin"}},
      // 60 bytes: ranges read, italic from the style ("Italic"), no code pages.
      {"60 bytes", {1, 300, 0, {1u << 9, 0, 0, 0}, 0, 1, 60}, 300, true, {"cyrillic"}},
      {"version 0 ignores code pages", {0, 400, 0, {0, 0, 0, 0}, 0, 1, 86}, 400, false, {}},
      {"code page bit 0 only", {1, 400, 0, {0, 0, 0, 0}, 0, 1, 86}, 400, false, {"latin"}},
      {"cjk ranges incomplete", {0, 400, 0, {0, (1u << 17) | (1u << 27), 0, 0}, 0, 0, 86}, 400, false, {}},
      {"cjk ranges complete", {0, 400, 0, {0, (1u << 17) | (1u << 18) | (1u << 27), 0, 0}, 0, 0, 86}, 400, false,
       {"japanese"}},
      {"code pages override cjk ranges",
       {1, 400, 0, {0, (1u << 17) | (1u << 18) | (1u << 27) | (1u << 24), 0, 0}, 0, 1u << 19, 86}, 400, false,
       {"korean"}},
  };
  for (const auto& c : cases) {
    FontSpec spec;
    spec.style = "Italic";
    spec.os2 = c.os2;
    // fsSelection ends at byte 64, so a shorter table cannot tell italic and the style name
    // decides. The 60-byte case therefore keeps the style "Italic" and expects true. Longer tables
    // with the italic bit clear get "Regular", so that the name does not contradict the bit.
    if (c.os2.size >= 64 && !(c.os2.fs_selection & 1)) spec.style = "Regular";
    auto faces = faces_of(font_file(spec));
    ASSERT_EQ(faces.size(), 1u) << c.name;
    EXPECT_EQ(faces[0].weight, c.weight) << c.name;
    EXPECT_EQ(faces[0].italic, c.italic) << c.name;
    // The incomplete Japanese case has range bits 17 and 27 of the second word but lacks 18, and
    // gives no script. In the last case the same ranges are complete, yet code page bit 19 makes
    // the answer Korean alone.
    EXPECT_EQ(faces[0].scripts, c.scripts) << c.name;
  }
  // No face gets Chinese from Unicode ranges alone.
  auto all = designer::font_scripts({~0u, ~0u, ~0u, ~0u}, std::nullopt);
  EXPECT_EQ(std::count(all.begin(), all.end(), "chinese_simplified"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "chinese_traditional"), 0);
  // Here the ranges are empty, so the scripts come from the code page word alone, both Chinese
  // ones included.
  EXPECT_EQ(designer::font_scripts({0, 0, 0, 0}, ~0u).size(), 10u);  // all but devanagari
}

TEST(FontReader, EmbeddingClasses) {
  struct Case {
    uint16_t fs_type;
    const char* embedding;
    bool available;
  } cases[] = {{0x0000, "installable", true},   {0x0008, "editable", true},    {0x000A, "editable", true},
               {0x0004, "preview_print", false}, {0x0002, "restricted", false}, {0x0001, "restricted", false},
               {0x0100, "installable", true},   {0x0208, "bitmap_only", false}};
  // Where several bits are set the most permissive class wins: 0x000A is restricted plus editable
  // and gives editable. The bitmap-only bit overrides that, so 0x0208 is unavailable although it
  // is editable too. Bit 0x0100 changes nothing, and only installable and editable fonts are
  // available.
  for (const auto& c : cases) {
    auto [embedding, available] = designer::font_embedding(c.fs_type);
    EXPECT_EQ(embedding, c.embedding) << c.fs_type;
    EXPECT_EQ(available, c.available) << c.fs_type;
  }
}

TEST(FontReader, FaceIdFollowsWindowsPathRules) {
  // The id is made from source, path and face index. Letter case, slash direction, "." and ".."
  // steps and doubled separators must not change it, or one file would get several ids.
  const std::string id = designer::font_id("system", "C:/Windows/Fonts/Sample.TTF", 0);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id, designer::font_id("system", "c:\\windows\\fonts\\sample.ttf", 0));
  EXPECT_EQ(id, designer::font_id("system", "C:\\Windows\\.\\Temp\\..\\Fonts\\\\Sample.ttf", 0));
  EXPECT_NE(id, designer::font_id("folder", "C:/Windows/Fonts/Sample.TTF", 0));
  EXPECT_NE(id, designer::font_id("system", "C:/Windows/Fonts/Sample.TTF", 1));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "."},           {"a/../..", ".."},      {"C:\\..\\x", "C:\\x"},  {"C:\\dir\\", "C:\\dir"},
               {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"}, {"/a//b/./c", "\\a\\b\\c"}, {"C:\\", "C:\\"}};
  // ".." cancels a preceding folder, stays when a relative path has none left, and is dropped at a
  // drive root. A UNC server and share count as a root. Letter case is kept, so the folding of
  // case seen in the ids is not done here.
  for (const auto& c : cases) EXPECT_EQ(designer::windows_normpath(c.in), c.out) << c.in;
}

TEST(FontReader, CacheReadsAFileOncePerVersion) {
  TempDir dir;
  const auto path = dir.path() / "a.ttf";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the cache looks at it.
  std::ofstream(path, std::ios::binary) << font_file();
  designer::FontCache cache;
  auto first = cache.faces(path);
  ASSERT_EQ(first->size(), 1u);
  // Comparing pointers, not contents, shows that the second call handed out the kept list and did
  // not parse the file again.
  EXPECT_EQ(cache.faces(path).get(), first.get());
  FontSpec other;
  other.family = "Another Family";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << font_file(other);
  // Rewriting the file makes the cache read it again; the list held in "first" remains valid for
  // its holder.
  auto second = cache.faces(path);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].family, "Another Family");
  // A missing file gives an empty list, never a null pointer, so callers may dereference the
  // result at once.
  EXPECT_TRUE(cache.faces(dir.path() / "missing.ttf")->empty());
}

// The other tests read fonts made by the test builder; a real font also shows a mistake that
// builder and reader might share.
TEST(FontReader, ReadsAnInstalledFont) {
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(dejavu)) GTEST_SKIP() << "no DejaVu fonts installed";
  designer::FontCache cache;
  auto faces = cache.faces(dejavu);
  ASSERT_EQ(faces->size(), 1u);
  EXPECT_EQ((*faces)[0].family, "DejaVu Sans");
  EXPECT_EQ((*faces)[0].postscript_name, "DejaVuSans");
  EXPECT_TRUE((*faces)[0].available);
}

}  // namespace
}  // namespace tollmark::test
