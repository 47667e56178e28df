/*
 * Checks which spot inks a page visibly paints, and how often. Each test builds a PDF in memory
 * with TestDoc, pairs a short content stream with resources, and compares what
 * visible_inks_on_page answers with the expected ink counts. The cases cover colour state,
 * optional content, nested forms and shading patterns. Where a test passes a Counts object, it
 * also checks how failures and cut-off walks are tallied beside the result.
 */
#include <gtest/gtest.h>

#include "preview/spot_inks/visible_inks.hpp"
#include "spot_fixture.hpp"

namespace tollmark::preview::spot_inks {
namespace {

using test::separation;
using test::TestDoc;

using test::dict;

// A page whose resources hold White (Separation), a DeviceN of Cyan and Spot, an Indexed space over
// Varnish and a Separation named lower-case cyan.
QPDFObjectHandle spot_resources(TestDoc& doc) {
  auto cs = dict();
  cs.replaceKey("/CS0", doc.obj(separation("White")));
  cs.replaceKey("/CS1", doc.devicen_space({"Cyan", "Spot"}));
  cs.replaceKey("/CS2", QPDFObjectHandle::parse("[/Indexed " + separation("Varnish") + " 1 <00ff>]"));
  cs.replaceKey("/CS3", doc.obj(separation("cyan")));
  auto res = dict();
  res.replaceKey("/ColorSpace", cs);
  return res;
}

// The expected map names only inks that were painted, so an empty map means that nothing visible
// used a spot ink. Cyan in the DeviceN space is never expected, while the Separation spelled in
// lower case counts as a spot ink.
TEST(VisibleInks, PaintsAndTints) {
  struct Case {
    const char* content;
    InkCounts want;
  };
  // Selecting a Separation sets its tint to 1, so cs without sc already paints full ink. A tint
  // counts only above 0.000001: that value gives nothing, 0.0000011 gives one paint. The operand
  // of an Indexed space is an index and not a tint, so 0 still counts Varnish. Operator b fills
  // and strokes, hence the stroke ink counts there but not with f. Text mode 3 paints nothing; an
  // image mask paints in the fill colour, while an ordinary image brings its own space.
  const Case cases[] = {
      {"/CS0 cs 0 0 10 10 re f", {{"White", 1}}},
      {"/CS0 cs 0 sc 0 0 10 10 re f", {}},
      {"/CS0 cs 0.000001 sc 0 0 10 10 re f", {}},
      {"/CS0 cs 0.0000011 sc 0 0 10 10 re f", {{"White", 1}}},
      {"/CS0 cs 0 0 10 10 re f 0 0 5 5 re f", {{"White", 2}}},
      {"/CS1 cs 0.5 0 scn 0 0 10 10 re f", {}},
      {"/CS1 cs 0 0.3 scn 0 0 10 10 re f", {{"Spot", 1}}},
      {"/CS1 cs 0.3 scn 0 0 10 10 re f", {{"Spot", 1}}},  // wrong count: every spot ink counts
      {"/CS2 cs 0 sc 0 0 10 10 re f", {{"Varnish", 1}}},
      {"/CS3 cs 0 0 10 10 re f", {{"cyan", 1}}},
      {"/CS0 CS 0 0 10 10 re f", {}},  // stroke colour set, fill painted
      {"/CS0 CS 0 0 10 10 re b", {{"White", 1}}},
      {"/Nope cs 0 0 10 10 re f", {}},
      {"q /CS0 cs Q 0 0 10 10 re f", {}},
      {"/CS0 cs 1 0 0 rg 0 0 10 10 re f", {}},
      {"/CS0 cs BT 3 Tr (x) Tj ET", {}},
      {"/CS0 cs BT 2 Tr (x) Tj ET", {{"White", 1}}},
      {"/CS0 cs BT (x) Tj ET", {{"White", 1}}},
      {"/CS0 cs BI /W 1 /H 1 /IM true ID \xff EI", {{"White", 1}}},
      {"/CS0 cs BI /W 1 /H 1 /BPC 8 /CS /CS2 ID \x01 EI", {{"Varnish", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TestDoc doc;
    doc.add_page(c.content, spot_resources(doc));
    EXPECT_EQ(visible_inks_on_page(doc.pdf(), 0), c.want);
  }
}

TEST(VisibleInks, PagesWithoutSpotResourcesAreNotWalked) {
  TestDoc doc;
  auto res = dict();
  // The name CS0 is the same as on the next page but stands for DeviceRGB here, so the decision
  // has to rest on the space and not on its resource name.
  res.replaceKey("/ColorSpace", QPDFObjectHandle::parse("<< /CS0 /DeviceRGB >>"));
  doc.add_page("/CS0 cs 1 0 0 sc 0 0 10 10 re f", res);
  doc.add_page("/CS0 cs 0 0 10 10 re f", spot_resources(doc));
  // With null resources add_page leaves /Resources out altogether, which must be read as a page
  // without inks and not as an error.
  doc.add_page("0 0 10 10 re f", QPDFObjectHandle::newNull());
  Counts stats;
  EXPECT_TRUE(visible_inks_on_page(doc.pdf(), 0, &stats).empty());
  EXPECT_TRUE(stats.empty());
  auto all = visible_inks_by_page(doc.pdf());
  // The list has one entry for each page in page order, with empty entries kept, so an index into
  // it is a page index.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].empty());
  EXPECT_EQ(all[1], (InkCounts{{"White", 1}}));
  EXPECT_TRUE(all[2].empty());
}

TEST(VisibleInks, EarlyStopAndCountersReplaced) {
  TestDoc doc;
  auto res = dict();
  // White is the only ink these resources offer, so the first paint completes the search. That is
  // why the count is 1 here, while two fills gave 2 in PaintsAndTints, where other inks were still
  // unfound.
  res.replaceKey("/ColorSpace", QPDFObjectHandle::parse("<< /CS0 " + separation("White") + " >>"));
  doc.add_page("/CS0 cs 0 0 1 1 re f 0 0 2 2 re f /Missing Do", res);
  // Every candidate found at the first paint: the rest is not read (no Do error either).
  Counts stats{{"page_error", 7}, {"op_error:Do:out_of_range", 3}};
  EXPECT_EQ(visible_inks_on_page(doc.pdf(), 0, &stats), (InkCounts{{"White", 1}}));
  EXPECT_EQ(stats["op_error:Do:out_of_range"], 3);  // untouched
  // The call succeeded, so it leaves the caller's earlier entry alone.
  EXPECT_EQ(stats["page_error"], 7);
  // A bad page index is a counted failure that replaces the caller's entry.
  EXPECT_TRUE(visible_inks_on_page(doc.pdf(), 5, &stats).empty());
  // The entry is set and not added to: 7 becomes 1, not 8.
  EXPECT_EQ(stats["page_error"], 1);
}

TEST(VisibleInks, FailingOperatorsAreCountedAndTheWalkGoesOn) {
  TestDoc doc;
  auto res = spot_resources(doc);
  // The failing Do stands before the paint, so White is found only if the walk continues past the
  // error.
  doc.add_page("/Missing Do /CS0 cs 0 0 1 1 re f", res);
  Counts stats;
  EXPECT_EQ(visible_inks_on_page(doc.pdf(), 0, &stats), (InkCounts{{"White", 1}}));
  EXPECT_EQ(stats["op_error:Do:out_of_range"], 1);
}

TEST(VisibleInks, HiddenOptionalContent) {
  // g_off is off by default, g_on is on; the page paints White inside the sequence named.
  struct Case {
    const char* props;  // the /MC0 property list (g_off, g_on stand for the groups)
    bool visible;
  };
  // Without /P one visible group is enough, so [OFF ON] shows. An empty group list follows plain
  // logic: "any on" of nothing is false and hides, "all on" and "all off" of nothing are true and
  // show. The unknown policy /Odd gives the same result as no policy. A dictionary without /OCGs
  // or without a type hides nothing.
  const Case cases[] = {
      {"OFF", false},
      {"ON", true},
      {"<< /Type /OCMD /OCGs [OFF ON] >>", true},
      {"<< /Type /OCMD /OCGs [OFF ON] /P /AllOn >>", false},
      {"<< /Type /OCMD /OCGs [OFF ON] /P /AnyOff >>", true},
      {"<< /Type /OCMD /OCGs [OFF ON] /P /AllOff >>", false},
      {"<< /Type /OCMD /OCGs [] >>", false},
      {"<< /Type /OCMD /OCGs [] /P /AllOn >>", true},
      {"<< /Type /OCMD /OCGs [] /P /AllOff >>", true},
      {"<< /Type /OCMD /OCGs [] /P /Odd >>", false},
      {"<< /Type /OCMD >>", true},
      {"<< /Type /OCMD /OCGs OFF >>", false},
      {"<< /Name (no type) >>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.props);
    TestDoc doc;
    auto off = doc.obj("<< /Type /OCG /Name (Layer) >>");
    auto on = doc.obj("<< /Type /OCG /Name (Layer) >>");  // same name, judged apart
    doc.set_oc({off, on}, {off});
    std::string text = c.props;
    // Replaces the placeholder by a reference such as "5 0 R". The search is case-sensitive, so
    // /AnyOff and /AllOn stay whole, and the loop ends because a reference never contains the key.
    // Generation 0 holds for objects newly made in this document.
    auto put = [&](const std::string& key, QPDFObjectHandle g) {
      const std::string ref = std::to_string(g.getObjectID()) + " 0 R";
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), ref);
    };
    put("OFF", off);
    put("ON", on);
    auto res = spot_resources(doc);
    auto props = dict();
    // A bare group is used as the object itself. The choice reads c.props because text has been
    // rewritten by now, and parse needs the document to resolve the references in it.
    auto mc0 = std::string(c.props) == "OFF"  ? off
               : std::string(c.props) == "ON" ? on
                                              : doc.pdf().makeIndirectObject(QPDFObjectHandle::parse(&doc.pdf(), text));
    props.replaceKey("/MC0", mc0);
    res.replaceKey("/Properties", props);
    doc.add_page("/OC /MC0 BDC /CS0 cs 0 0 10 10 re f EMC", res);
    auto found = visible_inks_on_page(doc.pdf(), 0);
    EXPECT_EQ(found.count("White") == 1, c.visible);
  }
}

TEST(VisibleInks, DefaultConfiguration) {
  struct Case {
    const char* name;
    std::string base;
    bool in_on, in_off, listed, hidden;
  };
  // Being in /ON rescues a group from a base state of /OFF, but /OFF wins when a group is in both
  // lists. A group missing from /OCGs stays visible even though /OFF names it.
  const Case cases[] = {
      {"plain", "", false, false, true, false},       {"base off", "/OFF", false, false, true, true},
      {"base off, on", "/OFF", true, false, true, false}, {"on and off", "", true, true, true, true},
      {"unchanged", "/Unchanged", false, false, true, false},
      {"off but not listed", "", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDoc doc;
    auto g = doc.obj("<< /Type /OCG /Name (L) >>");
    auto other = doc.obj("<< /Type /OCG /Name (M) >>");
    // The second group keeps /OCGs from being empty when the group under test is left out of it.
    std::vector<QPDFObjectHandle> listed{other};
    if (c.listed) listed.push_back(g);
    std::vector<QPDFObjectHandle> off, on;
    if (c.in_off) off.push_back(g);
    if (c.in_on) on.push_back(g);
    doc.set_oc(listed, off, c.base, on);
    auto res = spot_resources(doc);
    auto props = dict();
    props.replaceKey("/MC0", g);
    res.replaceKey("/Properties", props);
    doc.add_page("/OC /MC0 BDC /CS0 cs 0 0 10 10 re f EMC", res);
    EXPECT_EQ(visible_inks_on_page(doc.pdf(), 0).empty(), c.hidden);
  }
}

TEST(VisibleInks, FormsInHiddenContent) {
  struct Case {
    const char* content;
    bool visible;
  };
  // The third case needs the hidden use to leave the form unmarked: if it counted as walked
  // already, the later use in the open would be skipped and White lost.
  const Case cases[] = {
      {"/Fh Do", false},                           // the form's own /OC is off
      {"/OC /MC0 BDC /Fx Do EMC", false},          // drawn inside hidden content
      {"/OC /MC0 BDC /Fx Do EMC /Fx Do", true},    // then in the open: walked then
      {"/Fx Do /Fx Do", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TestDoc doc;
    auto g = doc.obj("<< /Type /OCG /Name (Off) >>");
    doc.set_oc({g}, {g});
    auto form_res = dict();
    // Only the forms hold the colour space; the page has none, so the ink must be found through
    // the resources of its forms.
    form_res.replaceKey("/ColorSpace", QPDFObjectHandle::parse("<< /CS0 " + separation("White") + " >>"));
    auto hidden_form = doc.form("/CS0 cs 0 0 10 10 re f", form_res);
    hidden_form.getDict().replaceKey("/OC", g);
    auto res = dict();
    auto xo = dict();
    xo.replaceKey("/Fx", doc.form("/CS0 cs 0 0 10 10 re f", form_res));
    xo.replaceKey("/Fh", hidden_form);
    res.replaceKey("/XObject", xo);
    auto props = dict();
    props.replaceKey("/MC0", g);
    res.replaceKey("/Properties", props);
    doc.add_page(c.content, res);
    Counts stats;
    auto found = visible_inks_on_page(doc.pdf(), 0, &stats);
    EXPECT_EQ(found.count("White") == 1, c.visible);
    if (c.visible) {
      EXPECT_EQ(found["White"], 1);  // a form drawn twice is walked once
    }
  }
}

// A form reached first through 24 nested forms (depth 25) and then at depth 3 is still walked.
TEST(VisibleInks, FormFirstMetTooDeepIsWalkedAtAShallowerUse) {
  TestDoc doc;
  auto x_res = dict();
  x_res.replaceKey("/ColorSpace", QPDFObjectHandle::parse("<< /CS0 " + separation("White") + " >>"));
  auto x = doc.form("/CS0 cs 0 0 10 10 re f", x_res);
  // Wraps X in the given number of forms, each drawing the next one as /N, and answers the
  // outermost. Both chains end in the same X object, so what is remembered about X on one path
  // matters on the other.
  auto chain = [&](int levels) {
    QPDFObjectHandle inner = x;
    for (int i = 0; i < levels; ++i) {
      auto r = dict();
      auto xo = dict();
      xo.replaceKey("/N", inner);
      r.replaceKey("/XObject", xo);
      inner = doc.form("/N Do", r);
    }
    return inner;
  };
  auto res = dict();
  auto xo = dict();
  xo.replaceKey("/A", chain(24));  // /A draws X at depth 25
  xo.replaceKey("/B", chain(2));   // /B draws X at depth 3
  res.replaceKey("/XObject", xo);
  // /A comes first so that X is met too deep before it is met at depth 3. Remembering X as done at
  // the first meeting would lose White.
  doc.add_page("/A Do /B Do", res);
  Counts stats;
  EXPECT_EQ(visible_inks_on_page(doc.pdf(), 0, &stats), (InkCounts{{"White", 1}}));
  EXPECT_EQ(stats["depth_limit"], 1);
}

// Shading patterns written inline have no identity: each is looked at on its own.
TEST(VisibleInks, InlineShadingPatternsWithDifferentInks) {
  TestDoc doc;
  auto pattern = [](const std::string& ink) {
    return "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace " + separation(ink) +
           " /Coords [0 0 200 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>";
  };
  auto res = dict();
  // Both patterns are direct dictionaries without object numbers. If they were remembered by
  // object number they would look like one pattern, and Varnish would be missed.
  res.replaceKey("/Pattern", QPDFObjectHandle::parse("<< /P0 " + pattern("White") + " /P1 " + pattern("Varnish") + " >>"));
  doc.add_page("/Pattern cs /P0 scn 0 0 10 10 re f /Pattern cs /P1 scn 20 0 10 10 re f", res);
  EXPECT_EQ(visible_inks_on_page(doc.pdf(), 0), (InkCounts{{"Varnish", 1}, {"White", 1}}));
}

}  // namespace
}  // namespace tollmark::preview::spot_inks
