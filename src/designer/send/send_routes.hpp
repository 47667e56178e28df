#pragma once
// The send module's routes: compile a design and fetch the compiled PDF, send a design and list
// the sends, and the version pictures.
#include <cstddef>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// The body cap of the compile and send routes: the print document the editor makes of a design,
// whose own cap is 64 MiB; it holds a path of the longest length the print check allows
// (20,000,000 characters) three times over.
inline constexpr size_t DESIGNER_PRINT_BODY_MAX_BYTES = 67108864;  // 64 MiB

void add_send_handlers(core::App& app, core::HandlerMap& handlers);
// The routes' own body caps; run once the routes are in the router.
void register_send_body_limits(core::App& app);

}  // namespace tollmark::designer
