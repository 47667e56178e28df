#pragma once
// Usage events: the front end posts them, they wait in the usage outbox and go to the maker's server
// in batches while the operator consents.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr size_t USAGE_EVENTS_PER_REQUEST = 50;
constexpr size_t USAGE_EVENT_MAX_BYTES = 2048;
constexpr size_t USAGE_BATCH = 200;
constexpr double USAGE_UPLOAD_TIMEOUT_S = 20;

// The events of a POST body ({"events": [...]} or one event object), each {"event": name, "props":
// object}; nullopt (with `error`) when the body is not of that shape.
std::optional<std::vector<Json>> parse_usage_events(const Json& body, std::string& error);

// Forwards the outbox; returns the events the server accepted.
int forward_usage_outbox(core::App& app, bool force = false);

}  // namespace tollmark::setup
