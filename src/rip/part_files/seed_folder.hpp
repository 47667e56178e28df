#pragma once
// Seeding a part's printer folder with the seed files chosen for the part's height. Deletes
// nothing and, unless forced, never replaces a different file of the same name. Runs on request
// threads; no lock (copies go through a temporary name and an atomic replace).
#include <string>

#include "rip/part_files/seed_files.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
struct Request;
}

namespace tollmark::rip {

// Same size and same SHA-256, read through `files` (the App's); false when either cannot be read.
bool files_identical(platform::FileSystem& files, const std::string& path_a, const std::string& path_b);

// What a printer folder holds under a seed's name: no regular file of it, the seed's copy, another
// file, or one whose look or content could not be read (never taken for either of the others).
enum class SeedCopy { absent, present, differs, unreadable };
SeedCopy seed_copy_in_folder(platform::FileSystem& files, const std::string& dest, const std::string& seed_path);
// "absent", "present", "differs" or "unreadable".
const char* seed_copy_name(SeedCopy copy);

// Copies the seed into `folder` under its name, keeping its modification time. Throws the file
// system's error.
void copy_seed_file(platform::FileSystem& files, const SeedFile& seed, const std::string& folder);

// {seeded, skipped, differs, missing_kinds, folder, [part_height_in], [error]}; `error` in the
// request's language (the saved one without a request). A file of a chosen name that could not be
// read is left as it is unless forced, its `differs` entry carrying the code "unreadable".
Json seed_media_folder(core::App& app, const std::string& category, bool force = false,
                       const core::Request* req = nullptr);

}  // namespace tollmark::rip
