#pragma once
// Customers are the distinct non-empty `customer` texts of the queue items: GET /api/customers lists
// them with their item counts, GET /api/customers/<name>/history a customer's latest items with
// the preset and resolution of their linked jobs. Read-only; handlers run on request threads.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

constexpr int CUSTOMER_HISTORY_LIMIT = 12;

void register_customer_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
