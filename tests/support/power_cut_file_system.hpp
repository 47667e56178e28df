#pragma once
// The power-cut file system of the program (platform/power_cut_file_system.hpp) as tests use it:
// every change it is given is journaled, and what a cut could not do fails the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/power_cut_file_system.hpp"

namespace tollmark::test {

class PowerCutFileSystem : public platform::PowerCutFileSystem {
 public:
  explicit PowerCutFileSystem(std::shared_ptr<platform::FileSystem> target = platform::local_file_system(),
                              uint64_t max_held = platform::POWER_CUT_JOURNAL_MAX_BYTES)
      : platform::PowerCutFileSystem(
            std::move(target), {}, [](const std::string& what) { ADD_FAILURE() << "the power cut " << what; }, max_held) {}
};

}  // namespace tollmark::test
