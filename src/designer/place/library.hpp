#pragma once
// The artwork library's listing: the item records of the pinned PDFs (from the art scanner's
// snapshot, never by listing a folder here) and of the finished uploads, and the pinned folders with
// their counts. Keeps no state; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "designer/place/library_items.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// The library item of a pinned file (its proxy state read from disk; "failed" when the file's
// status cannot be read).
Json pinned_item(core::App& app, const PinnedEntry& entry);
// The finished uploads' items, earliest finished first. An upload whose record the disk cannot
// read is named in `unreadable` ({id, reason}) when given, else throws FileUnreadable.
Json finished_uploads(core::App& app, Json* unreadable = nullptr);
// One record per pinned folder: name (label), path (as stored), count of `files` under that label.
Json pinned_folders(core::App& app, const std::vector<PinnedEntry>& files);

}  // namespace tollmark::designer
