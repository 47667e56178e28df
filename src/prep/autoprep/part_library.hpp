#pragma once
// The AutoPrep list of parts: every part folder of the parts root with its size, a part's
// circumference as the artwork's width and its length as the height. Read afresh on every call.
#include "core/http.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// The parts of the root folder `root` (a local path), sorted by lower-cased name: visible folders
// whose part file reads. A root that cannot be listed ends the scan (logged); the parts found
// before it stay. A part folder that cannot be listed, or whose part file cannot be opened, is
// named in `unreadable` when given ({name: the folder's, file: the part file's or "", reason}).
Json autoprep_scan_parts(platform::FileSystem& files, const std::filesystem::path& root, Json* unreadable = nullptr);

// GET: {parts_root: text or null, parts: [...], unreadable: [...]}; always 200.
core::Response autoprep_parts(core::App& app, core::Request& req);

// `v` rounded to `places` decimals, the nearest to the exact value (ties to the even digit).
double round_decimals(double v, int places);

}  // namespace tollmark::prep
