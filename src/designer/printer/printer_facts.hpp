#pragma once
// What the design editor knows of the printer: its name and model, whether the RIP runs, its inks
// (with primer from the HMI, else from the model) and the preset whose colour profile stands for it.
#include <optional>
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
// Whether the printer prints primer, and what says so.
struct PrinterPrimer {
  bool primer = false;
  std::string state = "unknown";  // the HMI's "on", "off" or "misconfigured", else "unknown"
  std::string source = "model";   // "hmi" or "model"
};
// The HMI's primer state when its ink set (read_ink_set's record) tells one, else the model's
// default (the Tarnel and the Brenmar 360m print primer).
PrinterPrimer designer_printer_primer(const std::optional<std::string>& model, const Json& ink_set);
// The printer facts the editor gets.
Json designer_printer_payload(core::App& app);

void add_printer_handlers(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::designer
