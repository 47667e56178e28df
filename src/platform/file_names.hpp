#pragma once
// The changes of names the program makes on disk: new folders, removals, renames and links (and a
// file's mode and times), each made through the FileSystem it is given (the App's) and answered as
// a WriteError (errno kept, the path that failed) as the checked writer's writes are. Every such change outside src/platform goes
// through here. Safe from any thread.
#include <filesystem>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/write_error.hpp"

namespace tollmark::platform {

// New folders are synced into their parents, so a file saved durably inside one survives a power
// cut with it.

// Creates the folder `dir` and the parents it lacks; none when it is a folder already.
WriteError make_folders(FileSystem& files, const std::filesystem::path& dir);

// Creates the one new folder `dir` (its parent is there); EEXIST when the name is taken.
WriteError make_new_folder(FileSystem& files, const std::filesystem::path& dir);

// Removes the file (or empty folder) `path`; none when nothing is there. Not synced: for what may
// come back after a power cut without harm (a temporary file the start's sweep takes, a copy no
// record names, what lives only as long as this run, a file a later pass removes again).
WriteError remove_file(FileSystem& files, const std::filesystem::path& path);

// Removes `path` and everything below it; none when nothing is there. Not synced either.
WriteError remove_tree(FileSystem& files, const std::filesystem::path& path);

// The same, with the folder that held `path` synced after, so that a removal an answer tells of
// (or whose return would be taken for something new) survives a power cut: the error of the
// removal or of the sync, or none.
WriteError remove_durably(FileSystem& files, const std::filesystem::path& path);
WriteError remove_tree_durably(FileSystem& files, const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file there. Not synced: rename_durably (atomic_file.hpp)
// syncs the folder too.
WriteError rename_file(FileSystem& files, const std::filesystem::path& from, const std::filesystem::path& to);

// Makes `to` a second name of the file `from` (a hard link); EEXIST when the name is taken. Not
// synced.
WriteError link_file(FileSystem& files, const std::filesystem::path& from, const std::filesystem::path& to);
// Syncs the folder `dir`, so that the names made, linked or removed in it so far survive a power
// cut; the error, or none.
WriteError sync_names(FileSystem& files, const std::filesystem::path& dir);
// True for a link's error that means only that this disk cannot share the file there (another
// disk, too many links, no links on it): a copy does instead. A full or failing disk is no such.
bool cannot_link(const WriteError& error);

// Sets the permission bits (07777) of `path`.
WriteError set_file_mode(FileSystem& files, const std::filesystem::path& path, int mode);

// Sets the access and modification times of `path` to `stamp` (seconds since the epoch, to the
// nanosecond).
WriteError set_file_times(FileSystem& files, const std::filesystem::path& path, double stamp);

// Creates a new empty file `prefix` + random part + `suffix` in `dir` (mode 0600, never an existing
// name) and gives its path in `made`; on failure no file is left.
WriteError create_unique_file(FileSystem& files, const std::filesystem::path& dir, std::string_view prefix,
                              std::string_view suffix, std::filesystem::path& made);

}  // namespace tollmark::platform
