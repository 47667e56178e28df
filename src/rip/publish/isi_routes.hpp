#pragma once
// Reading one ripped file's header by hand, linking a ripped file to a job by hand, and the
// diagnosis of a job whose ripped file has not arrived.
#include <cstddef>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

// The longest file name of an uploaded ripped file, in bytes (as given and as made safe for the
// copy that is read); a longer one is refused with 400 naming the field.
constexpr size_t ISI_UPLOAD_NAME_MAX_BYTES = 200;

void register_isi_routes(core::App& app, core::HandlerMap& handlers);
// The Unassigned card's and this file's routes; the one call of the folder's handler list.
void register_publish_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
