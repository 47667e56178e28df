/*
 * Answers the two customer requests straight from the queue items, with no customer table behind
 * them. Each handler opens its own connection and builds its JSON from one query, so the handlers
 * share no state but the app.
 */
#include "jobs/queue/customer_routes.hpp"

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/http.hpp"
#include "db/schema.hpp"

namespace tollmark::jobs {

namespace {

core::Response customers(core::App& app) {
  core::Connection conn = db::get_db(app);
  Json list = Json::array();
  // Customers with equal counts are ordered by name, which keeps the list steady between requests.
  for (const auto& row : conn.query("SELECT customer, COUNT(*) AS n FROM queue_items WHERE customer != '' "
                                    "GROUP BY customer ORDER BY n DESC, customer"))
    list.push_back(Json{{"name", row["customer"]}, {"jobs", row["n"]}});
  return core::Response::json(Json{{"customers", std::move(list)}});
}

core::Response customer_history(core::App& app, core::Request& req) {
  const std::string name = req.param("name");
  const int64_t exclude = req.query_int("exclude", 0);
  core::Connection conn = db::get_db(app);
  Json history = Json::array();
  // The left join keeps items without a job, with null preset and resolution. The limit applies
  // before `exclude` is skipped, so 12 rows can leave 11.
  for (auto& row : conn.query("SELECT q.id, q.filename, q.category, q.quantity, q.recipe, q.due_date, q.created_at, "
                              "q.status, q.stage, j.preset_name AS rip_preset, j.resolution AS rip_resolution "
                              "FROM queue_items q LEFT JOIN jobs j ON j.id = q.job_id "
                              "WHERE q.customer = ? AND q.status != 'canceled' ORDER BY q.created_at DESC LIMIT ?",
                              {name, CUSTOMER_HISTORY_LIMIT})) {
    if (exclude != 0 && row["id"] == exclude) continue;
    history.push_back(std::move(row));
  }
  return core::Response::json(Json{{"customer", name}, {"history", std::move(history)}});
}

}  // namespace

void register_customer_routes(core::App& app, core::HandlerMap& handlers) {
  // The handlers hold `app` by reference, so it must outlive the map.
  handlers["api_customers"] = [&app](core::Request&) { return customers(app); };
  handlers["api_customer_history"] = [&app](core::Request& req) { return customer_history(app, req); };
}

}  // namespace tollmark::jobs
