/*
 * Installs a designer callback in a jobs hook.
 */
#include "app/designer_wiring.hpp"

#include "core/app.hpp"
#include "designer/send/rip_recompile.hpp"
#include "jobs/art_folders/process_file_route.hpp"

namespace tollmark::app {

void wire_designer_rip_pdf(core::App& app) {
  // Holds `app` by reference, so the hook must not run once the App is gone.
  app.service<jobs::RipPdfHook>()->rip_pdf = [&app](const std::filesystem::path& file, const Json& preset) {
    return designer::designer_rip_pdf(app, file, preset);
  };
}

}  // namespace tollmark::app
