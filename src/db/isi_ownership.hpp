#pragma once
// Which ripped files belong to jobs ripped through this system, and the path tests used with it.
// Low enough that both the job routes and the ripped-file watchers can use them. Safe from any
// thread; database errors pass on.
#include <set>
#include <string>

#include "platform/file_system.hpp"

namespace tollmark::core {
class Connection;
}

namespace tollmark::db {

// The comparison key of a ripped file's path: absolute and normalised (empty for empty text).
std::string isi_path_key(const std::string& path);

// Keys (isi_path_key) of the ripped files of jobs ripped by this system: their isi_path, their
// split pages' paths and their printer-folder copies. Adopted rows' files are not in it.
std::set<std::string> owned_isi_paths(core::Connection& conn);

// Whether `path` lies below `folder` (links resolved through `files`, names compared as the shop's
// system compares them); false when either cannot be resolved.
bool path_inside_folder(platform::FileSystem& files, const std::string& path, const std::string& folder);

}  // namespace tollmark::db
