#pragma once
// What the design editor knows of the printer: its name and model, whether the RIP runs, its inks
// (with primer from the HMI, else from the model) and the preset whose colour profile stands for it.
#include <string>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// The designer preset whose profile the designer uses for this printer: the preset of the newest
// of the last 50 jobs that names one, else the first preset with a printer profile, else "generic".
std::string designer_printer_profile_id(core::App& app);
// The printer facts the editor gets.
Json designer_printer_payload(core::App& app);

void add_printer_handlers(core::App& app, web::HandlerMap& handlers);

}  // namespace tollmark::designer
