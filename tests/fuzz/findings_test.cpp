// Every input kept in fuzz/seeds/<target>/ (the seeds and every finding of a fuzz run) through the
// target's own entry, on every test run: a finding that comes back fails here, under both sanitizer
// passes, instead of in a fuzz run that meets it only by chance. A target's checks stop the process
// (the input being replayed is printed first); a seed folder must belong to a target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "util/files.hpp"

#define TOLLMARK_FUZZ_ENTRY(name) extern "C" int tollmark_fuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_entries.inc"
#undef TOLLMARK_FUZZ_ENTRY

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

struct FuzzEntry {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

#define TOLLMARK_FUZZ_ENTRY(name) FuzzEntry{#name, tollmark_fuzz_##name},
const FuzzEntry ENTRIES[] = {
#include "fuzz_entries.inc"
};
#undef TOLLMARK_FUZZ_ENTRY

// Names the case in the test list by its target.
void PrintTo(const FuzzEntry& entry, std::ostream* os) { *os << entry.name; }

fs::path seeds_root() { return fs::path(TOLLMARK_SOURCE_DIR) / "fuzz" / "seeds"; }

class FuzzFindings : public ::testing::TestWithParam<FuzzEntry> {};

TEST_P(FuzzFindings, EveryKeptInputRunsCleanThroughItsTarget) {
  const fs::path dir = seeds_root() / GetParam().name;
  ASSERT_TRUE(fs::is_directory(dir)) << "no seed folder " << dir;
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no seed in " << dir;
  for (const fs::path& input : inputs) {
    std::fprintf(stderr, "replaying %s\n", input.c_str());
    const auto data = util::read_file(input);
    ASSERT_TRUE(data) << input;
    EXPECT_EQ(GetParam().run(reinterpret_cast<const uint8_t*>(data->data()), data->size()), 0) << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzFindings, ::testing::ValuesIn(ENTRIES),
                         [](const ::testing::TestParamInfo<FuzzEntry>& target) { return std::string(target.param.name); });

TEST(FuzzSeeds, EverySeedFolderBelongsToATarget) {
  for (const auto& e : fs::directory_iterator(seeds_root())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(std::any_of(std::begin(ENTRIES), std::end(ENTRIES), [&](const FuzzEntry& t) { return name == t.name; }))
        << "fuzz/seeds/" << name << " is the folder of no fuzz target, so no run starts from it";
  }
}

}  // namespace
}  // namespace tollmark::test
