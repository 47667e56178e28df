#pragma once
// The Unassigned card's routes: the list, its count, the older files of the output folder, sending
// files into a part's printer folder (re-rips back into their job) and deleting them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

// Older ripped files of the output folder (before `unassigned_since`, no job, no waiting row),
// newest first, at most `cap` described; `total` counts them all.
struct OlderFiles {
  std::vector<Json> items;
  int64_t total = 0;
};
OlderFiles list_older_unassigned(core::App& app, const std::string& output_folder, double since, int cap);

// Part name -> {height_in, circumference_in} or null, for every part with a printer folder.
using PartSizes = std::vector<std::pair<std::string, Json>>;
// The part a ripped file most likely belongs to; nullopt when none fits.
std::optional<std::string> suggest_part_for_height(double height_in, const PartSizes& sizes,
                                                   const std::map<std::string, std::string>& last_sent,
                                                   double width_in = 0);

// The file path an item id stands for ("older:<name>" or a waiting row's id), with its row.
struct ResolvedItem {
  std::optional<Json> row;
  std::string path;
  std::string error;  // "not_found", "gone" or "unreadable" (its look failed); empty when resolved
};
ResolvedItem resolve_unassigned_id(core::App& app, const Json& item_id);

void register_unassigned_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
