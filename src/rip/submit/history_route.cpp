#include "rip/submit/history_route.hpp"

#include "core/app.hpp"
#include "web/history.hpp"

namespace tollmark::rip {

void register_history_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["get_history"] = [&app](core::Request&) {
    // The copy is taken under the history's lock; the answer is built outside it.
    return core::Response::json(app.service<web::SubmissionHistory>()->latest(web::HISTORY_ANSWER_MAX));
  };
}

}  // namespace tollmark::rip
