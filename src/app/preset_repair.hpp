#pragma once
// Repair of virtual preset records whose folder drifted off the seed folder of their resolution.
// A seed folder is a preset folder directly under the RIP folder named like "Seed624x600"
// (case-insensitive). Works on the document it is given (the loading thread's own copy).
#include <string_view>

#include "util/json.hpp"

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::app {

// True when `name` is "seed", digits, "x", digits (any letter case), and nothing else.
bool is_seed_folder_name(std::string_view name);

// Points every virtual preset of `cfg` whose folder is not a seed folder back at the seed folder of
// its resolution (one WARNING line each) and fills an empty `seed_folder` of sound records. Returns
// how many records got a new folder. Throws when the RIP folder cannot be listed.
int repair_virtual_preset_folders(platform::FileSystem& files, Json& cfg);

}  // namespace tollmark::app
