// Routes of the job database: scan-code barcodes and job statistics.
#include "db/db_routes.hpp"

#include "core/app.hpp"
#include "core/http.hpp"
#include "db/barcode.hpp"
#include "db/job_stats.hpp"

namespace tollmark::db {

void register_db_routes(core::App& app, web::HandlerMap& handlers) {
  handlers["get_barcode"] = [](web::Request& req) {
    return web::Response::text(generate_barcode_svg(req.param("scan_code")), "image/svg+xml");
  };
  handlers["get_job_stats"] = [&app](web::Request&) { return web::Response::json(db_get_stats(app)); };
}

}  // namespace tollmark::db
