#pragma once
// The routes of the print queue and its customers. Registered after the web core, whose plain job
// page they replace.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {
void register_queue_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::jobs
