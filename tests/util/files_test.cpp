// Path containment as the folder guards use it.
#include <gtest/gtest.h>

#include "util/files.hpp"

namespace tollmark::util {
namespace {

TEST(LiesWithin, BelowTheFolderOnlyAndTheFolderItselfWhenAsked) {
  struct Case {
    const char* path;
    const char* folder;
    bool with_itself, without_itself;
  } cases[] = {
      {"/a/b/c.pdf", "/a/b", true, true},
      {"/a/b", "/a/b", true, false},
      {"/a/b/", "/a/b", true, false},
      {"/a/bc/d", "/a/b", false, false},  // a sibling that shares the name's start
      {"/a", "/a/b", false, false},
      {"/a/b/../c", "/a/b", false, false},
      {"/x/y", "/a/b", false, false},
      {"rel/b", "/a/b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lies_within(c.path, c.folder), c.with_itself) << c.path << " in " << c.folder;
    EXPECT_EQ(lies_within(c.path, c.folder, false), c.without_itself) << c.path << " in " << c.folder;
  }
}

}  // namespace
}  // namespace tollmark::util
