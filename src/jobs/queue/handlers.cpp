/*
 * Fills the one handler map it is given by passing it to each route group of the queue in turn,
 * keeping no state of its own.
 */
#include "jobs/queue/handlers.hpp"

#include "core/app.hpp"
#include "jobs/queue/customer_routes.hpp"
#include "jobs/queue/queue_art_routes.hpp"
#include "jobs/queue/queue_edit_routes.hpp"
#include "jobs/queue/queue_list_routes.hpp"

namespace tollmark::jobs {

void register_queue_handlers(core::App& app, core::HandlerMap& handlers) {
  register_queue_list_routes(app, handlers);
  register_queue_edit_routes(app, handlers);
  register_queue_art_routes(app, handlers);
  register_customer_routes(app, handlers);
}

}  // namespace tollmark::jobs
