#include "prep/autoprep/handlers.hpp"

#include "core/app.hpp"
#include "prep/autoprep/part_library.hpp"
#include "prep/autoprep/single_file_routes.hpp"
#include "prep/autoprep/working_files.hpp"

namespace tollmark::prep {

void register_autoprep_handlers(core::App& app, web::HandlerMap& handlers) {
  handlers["autoprep_parts"] = [&app](web::Request& req) { return autoprep_parts(app, req); };
  handlers["autoprep_upload"] = [&app](web::Request& req) { return autoprep_upload(app, req); };
  handlers["autoprep_mask"] = [&app](web::Request& req) { return autoprep_mask(app, req); };
  handlers["autoprep_prep"] = [&app](web::Request& req) { return autoprep_prep(app, req); };
  handlers["autoprep_download"] = [&app](web::Request& req) { return autoprep_download(app, req); };
}

}  // namespace tollmark::prep
