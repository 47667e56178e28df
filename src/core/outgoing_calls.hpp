#pragma once
// The outgoing calls of one program context (siblings, the maker's server): the stop of the program
// ends every call in flight at once. Safe from any thread.
#include "platform/http_client.hpp"

namespace tollmark::core {
class App;

// The App's calls (created on first use).
platform::OutgoingCalls& outgoing_calls(App& app);
// Ends the calls in flight and refuses later ones; idempotent. App::stop_workers calls it first.
void stop_outgoing_calls(App& app);

}  // namespace tollmark::core
