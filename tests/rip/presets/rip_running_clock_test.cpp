// Whether the RIP's program runs is asked again once its answer is older than its cache's age,
// whatever the PC's clock did meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "rip/presets/onyx_program.hpp"
#include "rip/presets/rip_contract.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"
#include "support/shifted_clock.hpp"

namespace tollmark::rip {
namespace {

namespace fs = std::filesystem;

// A process list from a fake "wmic" in the tools folder: the RIP's program in it or not.
void process_list(const fs::path& tools, bool rip_runs) {
  const fs::path tool = tools / "wmic";
  test::write_file(tool, std::string("#!/bin/sh\necho Name\n") + (rip_runs ? "echo Onyx.exe\n" : "echo explorer.exe\n"));
  fs::permissions(tool, fs::perms::owner_all);
}

TEST(RipRunning, AskedAgainAfterTheCacheAgeWhenTheClockWasSetBackOrForward) {
  test::TempDir tools;
  test::ScopedEnv tool_dir("QUARVEL_TOOL_DIR", tools.path().string());
  for (const double jump : {-7 * 86400.0, 7 * 86400.0}) {
    SCOPED_TRACE(jump);
    test::TestApp t;
    test::ShiftedClock back;
    process_list(tools.path(), true);
    auto program = t.app().service<OnyxProgram>();
    ASSERT_TRUE(program->is_onyx_running());
    util::shift_clock_for_tests(jump);
    process_list(tools.path(), false);
    // Within its age the answer is the cached one, the clock's jump notwithstanding.
    EXPECT_TRUE(program->is_onyx_running());
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(4 * ONYX_RUNNING_CACHE_S);
    bool running = true;
    while ((running = program->is_onyx_running()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(running) << "the RIP's program still taken for running " << 4 * ONYX_RUNNING_CACHE_S << " s on";
  }
}

}  // namespace
}  // namespace tollmark::rip
