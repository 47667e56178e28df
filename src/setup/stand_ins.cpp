// Stand-ins for services whose subsystem is not built yet. Each does the least its caller needs;
// remove an entry when its owner defines the real one.
#include "core/app.hpp"
#include "core/services.hpp"
#include "util/log.hpp"

namespace tollmark::setup {
void usage_outbox_clear(core::App&) {}
void start_telemetry_retry(core::App&) {}
void start_site_poller(core::App&) {}
void set_site_pulse(core::App&, Json& cfg, bool enabled) { cfg["site_pulse"] = enabled; }
}  // namespace tollmark::setup
