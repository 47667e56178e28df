#pragma once
// The ripped view of a ripped file that matches no job: its ink planes, the simulated print on a
// substrate, and small thumbnails for the list. Images carry a strong ETag and are kept in the
// shared preview caches (memory; thumbnails also on disk).
#include <optional>
#include <string>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

// The local path of the ripped file an unassigned item id may show ("older:<name>" or a waiting
// row's id); nullopt when it does not resolve, with `unread` set when that is because the look at
// its file failed (a file not known to be missing). Changes nothing in the database.
std::optional<std::string> unassigned_isi_for_ripped(core::App& app, const std::string& item_id, bool* unread = nullptr);

void register_unassigned_ripped_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
