#include <gtest/gtest.h>

#include <string>

#include "preview/spot_inks/byte_pattern.hpp"
#include "preview/spot_inks/plan.hpp"
#include "preview/spot_inks/records.hpp"

namespace tollmark::preview::spot_inks {
namespace {

TEST(SpotPlan, OperatorTest) {
  struct Case {
    std::string buf, token;
    std::vector<size_t> want;
  };
  const Case cases[] = {
      {"q 1 0 0 1 0 0 cm Q", "q", {0}},     // the buffer's start counts as white space
      {"q 1 0 0 1 0 0 cm Q", "Q", {17}},    // and so does its end
      {"/q /Tr /BDC", "q", {}},             // names are no operators
      {"/q /Tr /BDC", "Tr", {}},
      {"[1]q (x)Tr", "q", {3}},             // right after ] or ) they are
      {"[1]q (x)Tr", "Tr", {8}},
      {"Qq 1q qQ q1", "q", {}},             // glued to anything else they are not
      {"}q {q", "q", {1}},                  // } may stand before an operator, { may not
      {std::string("q\0Q", 3), "Q", {2}},  // NUL is white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buf + " / " + c.token);
    EXPECT_EQ(find_ops(c.buf, c.token), c.want);
  }
}

TEST(SpotPlan, MaskLiterals) {
  struct Case {
    std::string data;
    std::optional<std::string> scan;  // nothing: no mask
  };
  const Case cases[] = {
      {"(a\\) q) Tj q", "(     ) Tj q"},     // an escaped ) keeps the string open
      {"(a (q) b) Tj", "(       ) Tj"},       // nested pairs make one string
      {"(ab\\\\) q", "(    ) q"},              // two backslashes end with the )
      {"(q Q BI Tr) Tj", "(         ) Tj"},
      {"(never closed", std::nullopt},
      {"(ends with \\", std::nullopt},
      {"BI /W 1 /H 1 ID xEIy EI Q", "BI /W 1 /H 1 ID      EI Q"},  // EI inside a word is data
      {"BI /W 1 /H 1 ID ab EI", "BI /W 1 /H 1 ID    EI"},          // EI as the last two bytes
      {"BI /W 1 /H 1", std::nullopt},
      {"BI /W 1 ID abc", std::nullopt},
      {"<0A1B> Tj", "<0A1B> Tj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto m = mask_literals(c.data);
    ASSERT_EQ(m.has_value(), c.scan.has_value());
    if (m) {
      EXPECT_EQ(m->blanked ? m->copy : c.data, *c.scan);
    }
  }
  EXPECT_TRUE(mask_literals(std::string(200000, '(') + std::string(200000, ')')));
  EXPECT_FALSE(mask_literals(std::string(200001, '(') + std::string(200001, ')')));
}

TEST(SpotPlan, NoPlanForCommentsOrEscapedNames) {
  EXPECT_FALSE(plan("q 0 g % note\n Q"));
  EXPECT_FALSE(plan("/A#42 cs"));
  EXPECT_TRUE(plan("(50% of #1) Tj"));
  EXPECT_TRUE(plan("BI /W 1 /H 1 ID %# EI"));
}

TEST(SpotPlan, Cuts) {
  auto at = [](size_t pos, char op, size_t len) {
    std::string s(len, ' ');
    s[pos] = op;
    return s;
  };
  // A Q at 63999: the cut lies right after it.
  auto p = plan(at(63999, 'Q', 70000));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->chunks, (std::vector<std::pair<size_t, size_t>>{{0, 64000}, {64000, 70000}}));
  // A q at 63999 is too close to the start; at 64000 it is not.
  EXPECT_EQ(plan(at(63999, 'q', 70000))->chunks.size(), 1u);
  EXPECT_EQ(plan(at(64000, 'q', 70000))->chunks,
            (std::vector<std::pair<size_t, size_t>>{{0, 64000}, {64000, 70000}}));
  // A Q as the last byte leaves no empty chunk.
  std::string last(64000, ' ');
  last.back() = 'Q';
  EXPECT_EQ(plan(last)->chunks, (std::vector<std::pair<size_t, size_t>>{{0, 64000}}));
  // A q every 1000 bytes: cut every 64000.
  std::string many;
  while (many.size() < 200000) many += "q" + std::string(999, ' ');
  auto pm = plan(many);
  ASSERT_EQ(pm->chunks.size(), 4u);
  EXPECT_EQ(pm->chunks[1].first, 64000u);
  EXPECT_EQ(pm->chunks[2].first, 128000u);
  EXPECT_EQ(pm->chunks[3].first, 192000u);
  EXPECT_EQ(pm->chunks.back().second, many.size());
  // Asked for smaller chunks, the same rules cut a short content: after the first Q (7 bytes in);
  // the q right after it lies too close.
  EXPECT_EQ(plan("q 0 g Q q 1 g Q", 4)->chunks, (std::vector<std::pair<size_t, size_t>>{{0, 7}, {7, 15}}));
}

TEST(SpotPlan, BytePatterns) {
  Matcher m;
  std::string text = "q /Img Do 1 0 0 rg f*";
  auto ops = m.find_all(light_op(), text, 0, text.size());
  std::vector<std::string> found;
  for (auto& o : ops) found.push_back(text.substr(o.group_start, o.group_end - o.group_start));
  EXPECT_EQ(found, (std::vector<std::string>{"q", "rg", "f*"}));  // no g inside /Img
  // Bounded: an operator cut by the range's end still counts there; none past it is seen.
  EXPECT_TRUE(m.search(light_op(), "0 g", 0, 3));
  EXPECT_FALSE(m.search(light_op(), "0 gs", 0, 4));

  std::string nums = "0.5 .25 -1 ";
  auto run = m.search(trailing_numbers(), nums, 0, nums.size());
  ASSERT_TRUE(run);
  EXPECT_EQ(nums.substr(run->group_start, run->group_end - run->group_start), nums);
  std::string tail = "0.5 .25 1";
  run = m.search(trailing_numbers(), tail, 0, tail.size());
  EXPECT_EQ(tail.substr(run->group_start, run->group_end - run->group_start), "");
  // A long run of digits gives an answer at once (no backtracking).
  std::string digits(5000, '7');
  EXPECT_TRUE(m.search(trailing_numbers(), digits, 0, digits.size()));

  std::string head = "/OC /MC0 ";
  auto oc = m.search(oc_before_bdc(), head, 0, head.size());
  ASSERT_TRUE(oc);
  EXPECT_EQ(head.substr(oc->group_start, oc->group_end - oc->group_start), "MC0");
  EXPECT_TRUE(m.search(oc_inline_dict(), "/OC <</Type /OCMD>> ", 0, 19));
  EXPECT_TRUE(is_safe_name("Sh1.a+b-c_d"));
  EXPECT_FALSE(is_safe_name("A B"));
  EXPECT_FALSE(is_safe_name(""));
}

TEST(SpotPlan, SpaceInks) {
  auto devn = Space::make("devn", {"Cyan", "White", "None", "cyan", "White"}, nullptr, 5);
  EXPECT_EQ(devn->inks(), (std::vector<std::string>{"White", "cyan", "White"}));
  auto idx = Space::make("indexed", {}, Space::make("sep", {"Varnish"}), 1);
  EXPECT_EQ(idx->inks(), std::vector<std::string>{"Varnish"});
  EXPECT_TRUE(Space::make("sep", {"All"})->inks().empty());
}

}  // namespace
}  // namespace tollmark::preview::spot_inks
