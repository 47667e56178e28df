/*
 * Loads zlib through the dynamic loader to check that candidate names are tried in order, that
 * symbols resolve by name, and that failure gives null with a reason.
 */
#include <gtest/gtest.h>

#include "platform/dynamic_library.hpp"

namespace tollmark::platform {
namespace {

TEST(DynamicLibrary, LoadsTheFirstLibraryThatLoadsAndFindsItsSymbols) {
  std::string error;
  auto lib = DynamicLibrary::open({"libtollmark-no-such-library.so", "libz.so.1"}, &error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_EQ(lib->name(), "libz.so.1");
  using Version = const char* (*)();
  // The symbol comes back untyped, so the cast must match zlib's own signature before the call.
  auto version = reinterpret_cast<Version>(lib->symbol("zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::string(version()), "");
  EXPECT_EQ(lib->symbol("tollmark_no_such_symbol"), nullptr);
}

TEST(DynamicLibrary, FileNamesOfALibrary) {
  EXPECT_EQ(library_file_names("z"), (std::vector<std::string>{"libz.so"}));
  EXPECT_EQ(library_file_names("z", "1"), (std::vector<std::string>{"libz.so", "libz.so.1"}));
  // Plain libz.so often comes only with development packages; the versioned second name still
  // loads without them.
  EXPECT_NE(DynamicLibrary::open(library_file_names("z", "1")), nullptr);
}

TEST(DynamicLibrary, NoneLoadsGivesNullAndTheReason) {
  std::string error;
  EXPECT_EQ(DynamicLibrary::open({"libtollmark-no-such-library.so"}, &error), nullptr);
  EXPECT_NE(error.find("libtollmark-no-such-library.so"), std::string::npos) << error;
  // An empty list also gives null; the error text is not checked here.
  EXPECT_EQ(DynamicLibrary::open({}, &error), nullptr);
}

}  // namespace
}  // namespace tollmark::platform
