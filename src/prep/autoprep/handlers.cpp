/*
 * Fills the route table for AutoPrep, binding five route names to the functions that answer them.
 */
#include "prep/autoprep/handlers.hpp"

#include "core/app.hpp"
#include "prep/autoprep/part_library.hpp"
#include "prep/autoprep/single_file_routes.hpp"
#include "prep/autoprep/working_files.hpp"

namespace tollmark::prep {

void register_autoprep_handlers(core::App& app, core::HandlerMap& handlers) {
  // The lambdas hold `app` by reference, so the App must outlive the map; assigning through []
  // replaces an earlier handler of the same name.
  handlers["autoprep_parts"] = [&app](core::Request& req) { return autoprep_parts(app, req); };
  handlers["autoprep_upload"] = [&app](core::Request& req) { return autoprep_upload(app, req); };
  handlers["autoprep_mask"] = [&app](core::Request& req) { return autoprep_mask(app, req); };
  handlers["autoprep_prep"] = [&app](core::Request& req) { return autoprep_prep(app, req); };
  handlers["autoprep_download"] = [&app](core::Request& req) { return autoprep_download(app, req); };
}

}  // namespace tollmark::prep
