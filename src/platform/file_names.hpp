#pragma once
// The changes of names the program makes on disk: new folders, removals and renames, each made
// through the FileSystem it is given (the App's) and answered as a WriteError (errno kept, the path
// that failed) as the checked writer's writes are. Every such change outside src/platform goes
// through here. Safe from any thread.
#include <filesystem>

#include "platform/file_system.hpp"
#include "platform/write_error.hpp"

namespace tollmark::platform {

// New folders are synced into their parents, so a file saved durably inside one survives a power
// cut with it.

// Creates the folder `dir` and the parents it lacks; none when it is a folder already.
WriteError make_folders(FileSystem& files, const std::filesystem::path& dir);

// Creates the one new folder `dir` (its parent is there); EEXIST when the name is taken.
WriteError make_new_folder(FileSystem& files, const std::filesystem::path& dir);

// Removes the file (or empty folder) `path`; none when nothing is there. Not synced.
WriteError remove_file(FileSystem& files, const std::filesystem::path& path);

// Removes `path` and everything below it; none when nothing is there.
WriteError remove_tree(FileSystem& files, const std::filesystem::path& path);

// The same, with the folder that held `path` synced after, so that a removal an answer tells of
// survives a power cut: the error of the removal or of the sync, or none.
WriteError remove_durably(FileSystem& files, const std::filesystem::path& path);
WriteError remove_tree_durably(FileSystem& files, const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file there. Not synced: rename_durably (atomic_file.hpp)
// syncs the folder too.
WriteError rename_file(FileSystem& files, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tollmark::platform
