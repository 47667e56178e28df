#pragma once
// Waiting for an event in a test: polls `pred` until it holds or `seconds` have passed.
#include <chrono>
#include <functional>
#include <thread>

namespace tollmark::test {

inline bool eventually(const std::function<bool()>& pred, double seconds = 8.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace tollmark::test
