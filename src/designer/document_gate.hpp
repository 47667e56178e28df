#pragma once
// The gate of the designer's large documents: a design document or a print document (up to 64 MiB
// each) is read into memory whole and checked, so only DESIGNER_DOCUMENTS_AT_ONCE of those requests
// run at a time. A request that finds every place taken waits up to DESIGNER_DOCUMENT_WAIT_MS for
// one, then is answered 503 with Retry-After. One gate per App; safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "core/router.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr size_t DESIGNER_DOCUMENTS_AT_ONCE = 2;      // document requests read and checked at once
constexpr int64_t DESIGNER_DOCUMENT_WAIT_MS = 2000;   // the longest wait for a place
constexpr int DESIGNER_DOCUMENT_RETRY_AFTER_S = 1;    // Retry-After of the busy answer

class DocumentGate {
 public:
  explicit DocumentGate(core::App&) {}

  // Takes a place, waiting up to `wait`; false when none was free by then.
  bool enter(std::chrono::milliseconds wait);
  // Gives a place back.
  void leave();

 private:
  util::Mutex mu_;
  std::condition_variable freed_;
  size_t inside_ TM_GUARDED_BY(mu_) = 0;
};

// A designer handler (as designer_route) that reads a large document: `body` runs holding a place
// of the App's gate; without one after the wait, the designer's 503 answer (code "busy") with
// Retry-After.
core::Handler designer_document_route(core::App& app, std::function<core::Response(core::Request&)> body);

}  // namespace tollmark::designer
