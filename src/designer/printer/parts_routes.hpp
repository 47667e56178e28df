#pragma once
// The parts routes of the design editor: the catalogue list (printer parts, then templates by their
// creation number), the confirmation of a printer part's sizes, and templates created, changed and
// deleted. Printer parts come from the printer's part library and are never created or deleted
// here; every read and read-modify-write of the two catalogue files holds the App's PartsLock.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// Adds the handlers of GET/POST /api/designer/parts and PUT/DELETE /api/designer/parts/<part> and
// POST /api/designer/parts/<part>/confirm (by their names in the route table).
void add_parts_handlers(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::designer
