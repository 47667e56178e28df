// Routes of the job database: scan-code barcodes and job statistics.
#include "db/db_routes.hpp"

#include "core/app.hpp"
#include "core/http.hpp"
#include "db/barcode.hpp"
#include "db/job_stats.hpp"
#include "db/kept_reply.hpp"
#include "db/schema.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace tollmark::db {

namespace {

// The statistics reply, kept between requests (keyed by the day, which "jobs_today" counts).
class StatsReply : public KeptReply {
  using KeptReply::KeptReply;
};

core::Response job_stats(core::App& app) {
  auto kept = app.service<StatsReply>();
  const auto now = KeptReply::stamp(app);
  const std::string day = util::now_local("%Y-%m-%d");
  return core::Response::text(kept->get(now, day, [&app] { return util::py_dumps(db_get_stats(app)); }), "application/json");
}

}  // namespace

void register_db_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["get_barcode"] = [](core::Request& req) {
    return core::Response::text(generate_barcode_svg(req.param("scan_code")), "image/svg+xml");
  };
  handlers["get_job_stats"] = [&app](core::Request&) { return job_stats(app); };
}

}  // namespace tollmark::db
