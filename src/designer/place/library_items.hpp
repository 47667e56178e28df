#pragma once
// Library items as placement and the library routes name them: "u_" + the id of a finished
// upload, "p_" + 32 hex digits for a PDF in a pinned art folder (the first 16 bytes of the SHA-256
// of its path key, so ids need nothing stored and survive restarts). place_resolve turns an id
// from a request back into a file, only while it is still a finished upload or still a regular
// file inside a pinned folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// The uploads folder of the designer's data folder, and one upload's folder in it.
std::filesystem::path place_uploads_root(core::App& app);
std::filesystem::path place_upload_dir(core::App& app, const std::string& upload_id);

// The "p_" id of a pinned file's recorded path (case, slash style, doubled separators, "." and ".."
// do not change it).
std::string place_pinned_id(const std::string& path);
// Whether the path lies strictly inside one of the pinned art folders (by its text alone; a drive
// root contains everything on its drive).
bool place_inside_pinned(core::App& app, const std::string& path);

struct PinnedEntry {
  std::string id;
  Json file;              // the scanner's file record (name, path, size_bytes, modified, ...)
  std::string folder;     // the pinned folder's label
  std::string subfolder;  // "" at the top of the pinned folder
};
// The pinned PDFs as the art scanner last saw them (starting the scanner when it is not running):
// folders in the setting's order, each folder's own files first, then its subfolders'.
std::vector<PinnedEntry> place_pinned_files(core::App& app);

struct ResolvedItem {
  std::filesystem::path path;  // the file on this machine
  std::string name;            // its display name
  std::string kind;            // "image" or "pdf"
  Json meta;                   // an upload's meta.json; the file record of a pinned file
};
// The file of a library item id (any JSON value from a request); nullopt for anything that is not
// a finished upload's existing file or a pinned file still listed, inside its folder and regular.
// Throws FileUnreadable (designer/files.hpp) when the disk cannot read an upload's record or show the
// item's file (a folder in its place included).
std::optional<ResolvedItem> place_resolve(core::App& app, const Json& item_id);

}  // namespace tollmark::designer
