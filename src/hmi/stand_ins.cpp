// Stand-ins for services whose subsystem is not built yet. Each does the least its caller needs;
// remove an entry when its owner defines the real one.
#include "core/app.hpp"
#include "core/services.hpp"

namespace tollmark::hmi {
void start_print_log_ingest(core::App&) {}
}  // namespace tollmark::hmi
