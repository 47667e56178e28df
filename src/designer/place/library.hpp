#pragma once
// The artwork library: the PDFs of the pinned art folders (from the art scanner's snapshot, never
// by listing a folder here) and the finished uploads. Items are named by id: "u_" and the upload id,
// or "p_" and the first 32 hex digits of the SHA-256 of the pinned file's path key (its path
// normalised Windows-style, letter case folded), so an id needs nothing stored. Keeps no state;
// safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// The "p_" id of a pinned file's path.
std::string pinned_item_id(std::string_view path);

// One pinned file as the scanner last saw it.
struct PinnedEntry {
  std::string id;
  Json file;            // the scanner's file record (name, path, size_bytes, modified)
  std::string folder;   // the pinned folder's label
  std::string subfolder;  // "" at the top of the pinned folder
};

// Every pinned file: folders in the setting's order, each folder's own files, then its
// subfolders'. Starts the art scanner when it is not running.
std::vector<PinnedEntry> pinned_files(core::App& app);
// True when `path` lies strictly inside a pinned folder, by its text alone (case and slash style
// ignored, ".." resolved lexically).
bool inside_pinned(core::App& app, std::string_view path);
// The library item of a pinned file (its proxy state read from disk; "failed" when the file's
// status cannot be read).
Json pinned_item(core::App& app, const PinnedEntry& entry);
// The finished uploads' items, earliest finished first.
Json finished_uploads(core::App& app);
// One record per pinned folder: name (label), path (as stored), count of `files` under that label.
Json pinned_folders(core::App& app, const std::vector<PinnedEntry>& files);

}  // namespace tollmark::designer
