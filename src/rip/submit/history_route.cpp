#include "rip/submit/history_route.hpp"

#include "core/app.hpp"
#include "web/history.hpp"

namespace tollmark::rip {

void register_history_routes(core::App& app, web::HandlerMap& handlers) {
  handlers["get_history"] = [&app](web::Request&) {
    // The copy is taken under the history's lock; the answer is built outside it.
    return web::Response::json(app.service<web::SubmissionHistory>()->latest(web::HISTORY_ANSWER_MAX));
  };
}

}  // namespace tollmark::rip
