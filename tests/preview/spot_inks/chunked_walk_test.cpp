#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "preview/spot_inks/content.hpp"
#include "preview/spot_inks/visible_inks.hpp"
#include "preview/spot_inks/walker.hpp"
#include "spot_fixture.hpp"

namespace tollmark::preview::spot_inks {
namespace {

using test::separation;
using test::TestDoc;

using test::dict;

// Saves and restores that paint nothing, about `bytes` long, giving the planner places to cut.
std::string padding(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "q 1 0 0 1 0 0 cm 0 0 1 1 re n Q\n";
  return out;
}

// One drawing in many pieces: graphics state kept across pieces, marked content, text, a shading,
// an image, a form and DeviceN colours. `between` goes between the pieces.
std::string drawing(const std::string& between) {
  const char* pieces[] = {
      "q /W cs\n",
      "0 0 40 40 re f\n",
      "/V CS 2 w 5 5 30 30 re B\n",
      "Q\n0 60 20 20 re f\n",  // gray again after the Q
      "/OC /MC0 BDC /V cs 60 0 40 40 re f EMC\n",
      "/N cs 0.5 0.5 scn 100 0 40 40 re f\n",
      "/W cs BT /F0 12 Tf 0 Tr 10 150 Td (Tj BI q) Tj ET\n",
      "q 150 0 40 40 re W n /Sh0 sh Q\n",
      "q 40 0 0 40 150 60 cm /Im0 Do Q\n",
      "/F0 Do\n",
  };
  std::string out;
  for (const char* p : pieces) out += between + p;
  return out + between;
}

std::set<std::string> names(const InkCounts& found) {
  std::set<std::string> out;
  for (const auto& [name, n] : found) out.insert(name);
  return out;
}

std::string build(const std::string& content) {
  TestDoc doc;
  auto cs = dict();
  cs.replaceKey("/W", doc.obj(separation("White", "1 0 0")));
  cs.replaceKey("/V", doc.obj(separation("Varnish", "0 0 1")));
  cs.replaceKey("/P", doc.obj(separation("Primer", "0 1 0")));
  cs.replaceKey("/N", doc.devicen_space({"White", "Cyan"}));
  auto res = dict();
  res.replaceKey("/ColorSpace", cs);
  auto g = doc.obj("<< /Type /OCG /Name (Off) >>");
  doc.set_oc({g}, {g});
  auto props = dict();
  props.replaceKey("/MC0", g);
  res.replaceKey("/Properties", props);
  res.replaceKey("/Shading",
                 QPDFObjectHandle::parse("<< /Sh0 << /ShadingType 2 /ColorSpace " + separation("White", "1 0 0") +
                                         " /Coords [150 0 190 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] "
                                         "/C1 [1] /N 1 >> >> >>"));
  auto img = doc.stream(std::string(4, '\x80'),
                        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 >>");
  img.getDict().replaceKey("/ColorSpace", cs.getKey("/P"));
  auto form_res = dict();
  form_res.replaceKey("/ColorSpace", cs);
  auto xo = dict();
  xo.replaceKey("/Im0", img);
  xo.replaceKey("/F0", doc.form("/W cs 0 150 30 30 re f /V cs 40 150 30 30 re f", form_res));
  res.replaceKey("/XObject", xo);
  res.replaceKey("/Font", QPDFObjectHandle::parse("<< /F0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"));
  doc.add_page(content, res);
  return doc.save();
}

// The same drawing short, padded past FAST_MIN_BYTES (walked in chunks), and with a comment (which
// the planner refuses, so it is parsed whole) gives one answer, and one rendering once inks are hidden.
TEST(ChunkedWalk, SameAnswerWhateverTheSize) {
  const std::string short_content = drawing("");
  const std::string padded = drawing(padding(70000));
  const std::string commented = "% a comment\n" + padded;
  ASSERT_GE(padded.size(), FAST_MIN_BYTES);

  Counts short_stats, padded_stats, commented_stats;
  TestDoc a(build(short_content)), b(build(padded)), c(build(commented));
  // The walk stops once every candidate ink is found, so only the names are compared.
  auto want = names(visible_inks_on_page(a.pdf(), 0, &short_stats));
  EXPECT_EQ(want, (std::set<std::string>{"Primer", "Varnish", "White"}));
  EXPECT_EQ(names(visible_inks_on_page(b.pdf(), 0, &padded_stats)), want);
  EXPECT_EQ(names(visible_inks_on_page(c.pdf(), 0, &commented_stats)), want);
  EXPECT_GT(padded_stats["fast_chunks_skipped"], 0);
  EXPECT_GT(padded_stats["fast_chunks_parsed"] + padded_stats["fast_chunks_light"], 0);
  EXPECT_EQ(commented_stats["fast_fallback_scan"], 1);
  EXPECT_EQ(padded_stats.count("fast_fallback_names") + padded_stats.count("fast_fallback_parse"), 0u);

  for (const std::vector<std::string>& inks : {std::vector<std::string>{"White"}, {"Varnish", "Primer"}}) {
    SCOPED_TRACE(inks.front());
    std::vector<std::vector<uint8_t>> renders;
    const std::string* contents[] = {&short_content, &padded, &commented};
    for (const std::string* content : contents) {
      TestDoc doc(build(*content));
      auto stats = hide_inks(doc.pdf(), 0, inks);
      if (content == &padded) {
        EXPECT_GT(stats["fast_chunks_skipped"], 0);
        EXPECT_EQ(stats.count("fast_fallback_scan") + stats.count("fast_fallback_names") +
                      stats.count("fast_fallback_parse"),
                  0u);
      }
      renders.push_back(test::render_page(doc.save()));
    }
    EXPECT_EQ(renders[1], renders[0]);
    EXPECT_EQ(renders[2], renders[0]);
    EXPECT_NE(renders[0], test::render_page(build(short_content)));
  }
}

// Short content cut into chunks of any size gives the answer and the rendering of the whole parse.
TEST(ChunkedWalk, SmallChunksOfShortContent) {
  const std::string content = drawing("q Q\n");
  TestDoc whole(build(content));
  const auto want = names(visible_inks_on_page(whole.pdf(), 0));
  TestDoc hidden_whole(build(content));
  hide_inks(hidden_whole.pdf(), 0, {"White"});
  const auto want_render = test::render_page(hidden_whole.save());
  for (size_t chunk : {1u, 7u, 40u}) {
    SCOPED_TRACE(chunk);
    TestDoc doc(build(content));
    Walker walker(doc.pdf());
    walker.walk_in_chunks(chunk);
    walker.process_page(doc.pdf().getAllPages().at(0));
    EXPECT_EQ(names(walker.found()), want);
    EXPECT_GT(walker.stats().count("fast_chunks_light") + walker.stats().count("fast_chunks_parsed") +
                  walker.stats().count("fast_chunks_skipped"),
              0u);
    TestDoc rw(build(content));
    Walker rewriter(rw.pdf(), {"White"}, true);
    rewriter.walk_in_chunks(chunk);
    rewriter.process_page(rw.pdf().getAllPages().at(0));
    EXPECT_EQ(test::render_page(rw.save()), want_render);
  }
}

// A q as the very first byte of a large stream saves the state; after its Q the fill is gray again.
TEST(ChunkedWalk, LeadingSaveAtTheFirstByte) {
  const std::string content = "q /W cs 0 0 5 5 re n Q\n" + padding(300000) + "0 0 10 10 re f\n" + padding(70000);
  TestDoc doc(build(content));
  Counts stats;
  EXPECT_TRUE(visible_inks_on_page(doc.pdf(), 0, &stats).empty());
  EXPECT_EQ(stats["parse_error"], 0);
  TestDoc rw(build(content));
  hide_inks(rw.pdf(), 0, {"White"});
  EXPECT_NE(content_bytes(rw.pdf().getAllPages().at(0)).find("0 0 10 10 re f\n"), std::string::npos);
}

// A cut between q and its Q: the light scan and the parser carry the saved state across.
TEST(ChunkedWalk, StateCarriedAcrossCuts) {
  const std::string content = "/W cs q 0 g\n" + padding(70000) + "0 0 10 10 re f\n" + padding(70000) +
                              "Q\n" + padding(70000) + "0 0 20 20 re f\n" + padding(70000);
  TestDoc doc(build(content));
  Counts stats;
  EXPECT_EQ(visible_inks_on_page(doc.pdf(), 0, &stats), (InkCounts{{"White", 1}}));
  TestDoc rw(build(content));
  auto rstats = hide_inks(rw.pdf(), 0, {"White"});
  const std::string out = content_bytes(rw.pdf().getAllPages().at(0));
  EXPECT_NE(out.find("0 0 10 10 re f\n"), std::string::npos);
  EXPECT_NE(out.find("0 0 20 20 re n\n"), std::string::npos);
  EXPECT_EQ(rstats["path_paint_suppressed"], 1);
  // Each cut adds one line feed; nothing else changed but the one operator.
  EXPECT_EQ(out.size(), content.size() + static_cast<size_t>(std::count(out.begin(), out.end(), '\n') -
                                                              std::count(content.begin(), content.end(), '\n')));
}

// Real files: every page answers, and hiding an ink never fails on them.
TEST(ChunkedWalk, CorpusFiles) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TOLLMARK_CORPUS_DIR)) {
    if (entry.path().extension() != ".pdf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
      pdf.processFile(entry.path().c_str());
    } catch (const std::exception&) {
      continue;  // encrypted with a password
    }
    ++files;
    auto pages = visible_inks_by_page(pdf);
    EXPECT_EQ(pages.size(), pdf.getAllPages().size());
    EXPECT_NO_THROW(hide_inks(pdf, 0, {"White", "Varnish"}));
  }
  EXPECT_GT(files, 5);
}

}  // namespace
}  // namespace tollmark::preview::spot_inks
