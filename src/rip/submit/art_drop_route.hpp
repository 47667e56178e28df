#pragma once
// The HTTP face of the art-drop inbox, /api/art-drop: GET lists the calling device's drops, POST
// drops one or more PDFs (multipart parts named "file"), DELETE removes one of the device's drops
// ({"id": ...}). Every answer sets the signed device cookie. The listing has the shape of a watched
// art folder's group (plus "drop": true), its entries those of an art folder's files plus "drop_id".
// Request threads only; storing is serialised by the store's own lock.
#include <string>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

constexpr const char* ART_DROP_GROUP_PREFIX = "drop:";

// The drop group of a device. Throws core::DbError when the drop rows cannot be read.
Json art_drop_group(core::App& app, const std::string& device);

// Adds the handler "art_drop".
void register_art_drop_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
