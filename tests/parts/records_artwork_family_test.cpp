/*
 * Checks how one file name yields an artwork's key, version rank and display name, and when a
 * job's group membership counts. Each table row runs through all three name functions, so they are
 * held to the same split of the name.
 */
#include <gtest/gtest.h>

#include <vector>

#include "parts/artwork_family.hpp"
#include "parts/part_group_membership.hpp"

namespace tollmark::parts {
namespace {

TEST(ArtworkFamily, KeysAndRanksOfNames) {
  struct Case {
    const char* name;
    const char* key;
    int64_t rank;
    const char* display;
  };
  // The rightmost marker decides the rank: Mug_final_v2 gives 2, Sticker_v2_copy gives
  // VERSION_RANK_COPY_FINAL, Sign-v2-3 gives 3. A number in brackets is dropped without giving a
  // rank, so Label (1) (2) stays 0. A version marker needs a space, underscore or hyphen before
  // it, which leaves logo2v3 and Wrap.v2 whole.
  const std::vector<Case> cases = {
      {"Coffee Mug_v3 (2).pdf", "coffee mug", 3, "Coffee Mug"},
      {"Coffee Mug.pdf", "coffee mug", 0, "Coffee Mug"},
      {"Coffee Mug copy.pdf", "coffee mug", VERSION_RANK_COPY_FINAL, "Coffee Mug"},
      {"Bottle_vX.pdf", "bottle", VERSION_RANK_VX, "Bottle"},
      {"bottle_02.pdf", "bottle", 2, "bottle"},
      {"Tumbler 20oz_V12.PDF", "tumbler 20oz", 12, "Tumbler 20oz"},
      {"Mug_final_v2.pdf", "mug", 2, "Mug"},
      {"Sticker_v2_copy.pdf", "sticker", VERSION_RANK_COPY_FINAL, "Sticker"},
      {"Flyer_vx copy (3).pdf", "flyer", VERSION_RANK_COPY_FINAL, "Flyer"},
      {"Sign-v2-3.pdf", "sign", 3, "Sign"},
      {"Box copy 2.pdf", "box", 2, "Box"},
      {"Label_2024.pdf", "label", 2024, "Label"},
      {"Label (1) (2).pdf", "label", 0, "Label"},
      {"Cap(2).pdf", "cap", 0, "Cap"},
      {"Cap 2.pdf", "cap", 2, "Cap"},
      {"Lid FINAL.pdf", "lid", VERSION_RANK_COPY_FINAL, "Lid"},
      {"logo2v3.pdf", "logo2v3", 0, "logo2v3"},
      {"Wrap.v2.pdf", "wrap.v2", 0, "Wrap.v2"},
      {"Bag_v2.final.pdf", "bag_v2.final", 0, "Bag_v2.final"},
      {"v2.pdf", "v2", 0, "v2"},
      {"_7.pdf", "", 7, ""},
      {"C:\\Art\\Tag_v10.pdf", "tag", 10, "Tag"},
      {"", "", 0, ""},
      {".hidden", ".hidden", 0, ".hidden"},
      {"Ärmel_v2.pdf", "ärmel", 2, "Ärmel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(artwork_family_key(c.name), c.key);
    EXPECT_EQ(version_rank(c.name), c.rank);
    EXPECT_EQ(family_display_name(c.name), c.display);
  }
}

// A null category counts as the empty part, so it matches a membership whose part is empty.
TEST(ArtworkFamily, EffectiveGroupNeedsTheSamePart) {
  GroupMembership m{"g1", "Mugs"};
  EXPECT_EQ(effective_group(Json{{"category", "Mugs"}}, m), "g1");
  EXPECT_EQ(effective_group(Json{{"category", "Caps"}}, m), "");
  EXPECT_EQ(effective_group(Json{{"category", nullptr}}, GroupMembership{"g2", ""}), "g2");
  EXPECT_EQ(effective_group(Json{{"category", "Mugs"}}, std::nullopt), "");
}

}  // namespace
}  // namespace tollmark::parts
