#pragma once
// A scope guard (abseil's Cleanup): runs a function when the scope it guards ends, however it ends,
// unless dismissed first. For undoing a step when a later one fails. The function must not throw.
#include <utility>

namespace tollmark::util {

template <class F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ~ScopeGuard() {
    if (armed_) f_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // The function will not run.
  void dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace tollmark::util
