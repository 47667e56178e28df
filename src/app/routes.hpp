#pragma once
#include <vector>

#include "core/route_table.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;

}  // namespace tollmark::core

namespace tollmark::app {
// Registers the static route, every route of the route table and the request hooks in their order.
// Called once per App, before serving; a table row whose handler no subsystem registered stops the
// start (std::logic_error naming the rows).
void register_routes(core::App& app);
// The handlers of every subsystem by name, as register_routes binds them to the table's rows (the
// subsystems' services and hooks that come with them are set up on the way).
core::HandlerMap subsystem_handlers(core::App& app);
// Adds each row of `table` to the App's router with its handler from `handlers`; throws
// std::logic_error naming every row whose handler is missing, before any row is added.
void bind_route_table(core::App& app, const core::HandlerMap& handlers, const std::vector<core::RouteEntry>& table);
}  // namespace tollmark::app
