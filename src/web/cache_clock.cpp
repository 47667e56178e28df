/*
 * Adds an offset kept per App to the steady clock, so tests can age caches without sleeping.
 */
#include "web/cache_clock.hpp"

#include <atomic>

#include "core/app.hpp"
#include "util/time.hpp"

namespace tollmark::web {
namespace {

struct CacheClock {
  explicit CacheClock(core::App&) {}
  std::atomic<double> passed{0};
};

}  // namespace

double cache_clock(core::App& app) {
  return util::steady_seconds() + app.service<CacheClock>()->passed.load(std::memory_order_relaxed);
}

void pass_cache_time_for_tests(core::App& app, double seconds) {
  auto c = app.service<CacheClock>();
  double was = c->passed.load();
  // A failed exchange reloads `was`, so steps added by other threads are kept.
  while (!c->passed.compare_exchange_weak(was, was + seconds)) {
  }
}

}  // namespace tollmark::web
