// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "jobs/artwork_versions.hpp"
#include "jobs/isi_to_top.hpp"
#include "jobs/job_list_routes.hpp"
#include "jobs/part_group_routes.hpp"
#include "jobs/seed_routes.hpp"

namespace tollmark::jobs {

void register_handlers(core::App& app, web::HandlerMap& handlers) {
  register_job_list_routes(app, handlers);
  register_part_group_routes(app, handlers);
  register_artwork_version_routes(app, handlers);
  register_isi_to_top_routes(app, handlers);
  register_seed_routes(app, handlers);
}

}  // namespace tollmark::jobs
