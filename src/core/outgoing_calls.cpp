/*
 * Keeps one platform::OutgoingCalls per App as a service, so the callers and the stop act on the
 * same object.
 */
#include "core/outgoing_calls.hpp"

#include "core/app.hpp"

namespace tollmark::core {
namespace {

struct OutgoingCallsService {
  explicit OutgoingCallsService(App&) {}
  platform::OutgoingCalls calls;
};

}  // namespace

platform::OutgoingCalls& outgoing_calls(App& app) { return app.service<OutgoingCallsService>()->calls; }

void stop_outgoing_calls(App& app) { outgoing_calls(app).stop(); }

}  // namespace tollmark::core
