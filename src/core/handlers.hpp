#pragma once
// Each folder adds its route handlers, by the names of the route table, to the handler map.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}  // namespace tollmark::core

namespace tollmark::app {
void register_handlers(core::App& app, core::HandlerMap& handlers);  // ping, quit
}  // namespace tollmark::app

#define TOLLMARK_DECLARE_HANDLERS(ns) \
  namespace tollmark::ns {            \
  void register_handlers(core::App& app, core::HandlerMap& handlers); \
  }
TOLLMARK_DECLARE_HANDLERS(web)
TOLLMARK_DECLARE_HANDLERS(db)
TOLLMARK_DECLARE_HANDLERS(net)
TOLLMARK_DECLARE_HANDLERS(rip)
TOLLMARK_DECLARE_HANDLERS(jobs)
TOLLMARK_DECLARE_HANDLERS(hmi)
TOLLMARK_DECLARE_HANDLERS(preview)
TOLLMARK_DECLARE_HANDLERS(prep)
TOLLMARK_DECLARE_HANDLERS(setup)
#undef TOLLMARK_DECLARE_HANDLERS
