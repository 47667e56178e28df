/*
 * Admits a bounded number of document requests by a count kept under one mutex. The wrapped
 * handler enters before its body runs and leaves when the body ends, and a refused request touches
 * neither the body nor the count.
 */
#include "designer/document_gate.hpp"

#include <string>
#include <utility>

#include "core/app.hpp"
#include "designer/shell.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::designer {

bool DocumentGate::enter(std::chrono::milliseconds wait) {
  util::MutexLock lk(mu_);
  const auto has_room = [this]() TM_REQUIRES(mu_) { return inside_ < DESIGNER_DOCUMENTS_AT_ONCE; };
  if (!lk.wait_for(freed_, wait, has_room)) return false;
  ++inside_;
  return true;
}

void DocumentGate::leave() {
  {
    util::MutexLock lk(mu_);
    --inside_;
  }
  // One place came free, so one waiter is woken, after the mutex is released so that it need not
  // block on it.
  freed_.notify_one();
}

core::Handler designer_document_route(core::App& app, std::function<core::Response(core::Request&)> body) {
  return designer_route(app, [&app, body = std::move(body)](core::Request& req) -> core::Response {
    auto gate = app.service<DocumentGate>();
    if (!gate->enter(std::chrono::milliseconds(DESIGNER_DOCUMENT_WAIT_MS))) {
      core::Response busy = designer_error(app, req, 503, "err_documents_busy", std::nullopt, Json{{"code", "busy"}});
      busy.set_header("Retry-After", std::to_string(DESIGNER_DOCUMENT_RETRY_AFTER_S));
      return busy;
    }
    // Set up only after enter succeeded, so leave also runs when the body throws, and never for a
    // place that was not taken.
    const util::ScopeGuard leave([&gate] { gate->leave(); });
    return body(req);
  });
}

}  // namespace tollmark::designer
