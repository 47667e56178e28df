#include "jobs/part_routes/handlers.hpp"

#include "core/app.hpp"
#include "rip/part_files/isi_to_top.hpp"
#include "jobs/part_routes/artwork_versions.hpp"
#include "jobs/part_routes/seed_routes.hpp"
#include "parts/part_group_routes.hpp"

namespace tollmark::jobs {

void register_part_handlers(core::App& app, core::HandlerMap& handlers) {
  parts::register_part_group_routes(app, handlers);
  register_artwork_version_routes(app, handlers);
  rip::register_isi_to_top_routes(app, handlers);
  register_seed_routes(app, handlers);
}

}  // namespace tollmark::jobs
