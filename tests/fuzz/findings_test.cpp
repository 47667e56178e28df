// Every input kept in fuzz/seeds/<target>/ (the seeds and every finding of a fuzz run) through the
// target's own entry, on every test run: a finding that comes back fails here, under both sanitizer
// passes, instead of in a fuzz run that meets it only by chance. A target's checks stop the process
// (the input being replayed is printed first); a seed folder must belong to a target. Each input
// runs in a child process of its own with a time and a memory bound, so that a kept time-out or
// out-of-memory input fails within seconds, naming itself, like a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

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

// One input's replay, as a fuzz run bounds it: its time (preparing a PDF renders its pages, which
// takes longer under the sanitizers) and the memory it holds resident.
constexpr double REPLAY_TIME_S = 10.0;
constexpr double REPLAY_TIME_PDF_S = 60.0;
constexpr uint64_t REPLAY_MEMORY_MB = 4096;

double replay_time_s(const std::string& target) { return target == "pdf_upload" ? REPLAY_TIME_PDF_S : REPLAY_TIME_S; }

// The leak check of the address sanitizer, when the program has one (a child leaves with _exit).
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

uint64_t resident_mb(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// Runs `entry` over `data` in a child process; an empty text when it returned 0 within the bounds,
// else what went wrong.
std::string replay(const FuzzEntry& entry, const std::string& data, double time_s, uint64_t memory_mb) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "no child process could be started";
  if (pid == 0) {
    const int rc = entry.run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    if (&__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) ::_exit(2);
    std::fflush(nullptr);
    ::_exit(rc == 0 ? 0 : 1);
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::string broke;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return "the child process was lost";
    if (broke.empty()) {
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      const uint64_t mb = resident_mb(pid);
      if (took > time_s) broke = "ran longer than " + std::to_string(time_s) + " s";
      if (mb > memory_mb) broke = "held " + std::to_string(mb) + " MB, more than " + std::to_string(memory_mb) + " MB";
      if (!broke.empty()) ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!broke.empty()) return broke;
  if (WIFSIGNALED(status)) return "stopped by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) == 2) return "leaked memory";
  if (WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(WEXITSTATUS(status));
  return "";
}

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
    const auto data = test::read_file(input);
    ASSERT_TRUE(data) << input;
    EXPECT_EQ(replay(GetParam(), *data, replay_time_s(GetParam().name), REPLAY_MEMORY_MB), "") << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzFindings, ::testing::ValuesIn(ENTRIES),
                         [](const ::testing::TestParamInfo<FuzzEntry>& target) { return std::string(target.param.name); });

// The replay's own bounds: an input that hangs or holds too much memory fails in its time, and one
// that crashes fails without taking the test program with it.
int hangs(const uint8_t*, size_t) {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
int hogs(const uint8_t*, size_t) {
  std::vector<char> held(size_t{1} << 30, 1);
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50 + held[12345]));
}
int crashes(const uint8_t*, size_t) { std::abort(); }
int fails(const uint8_t*, size_t) { return 1; }
int passes(const uint8_t*, size_t) { return 0; }

TEST(FuzzReplay, AHangAHogACrashAndAFailureEachFail) {
  const uint64_t memory_mb = resident_mb(::getpid()) + 256;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(replay({"hangs", hangs}, "x", 0.5, memory_mb).find("ran longer than"), std::string::npos);
  EXPECT_NE(replay({"hogs", hogs}, "x", 30.0, memory_mb).find("more than"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  EXPECT_NE(replay({"crashes", crashes}, "x", 30.0, memory_mb), "");
  EXPECT_EQ(replay({"fails", fails}, "x", 30.0, memory_mb), "ended with status 1");
  EXPECT_EQ(replay({"passes", passes}, "x", 30.0, memory_mb), "");
}

TEST(FuzzSeeds, EverySeedFolderBelongsToATarget) {
  for (const auto& e : fs::directory_iterator(seeds_root())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(std::any_of(std::begin(ENTRIES), std::end(ENTRIES), [&](const FuzzEntry& t) { return name == t.name; }))
        << "fuzz/seeds/" << name << " is the folder of no fuzz target, so no run starts from it";
  }
}

}  // namespace
}  // namespace tollmark::test
