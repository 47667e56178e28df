#pragma once
// The user's recycle bin: a file sent there leaves its folder and can be brought back by the user.
// Here it is the freedesktop trash of the user's data folder ($XDG_DATA_HOME, else
// $HOME/.local/share); every change it takes (its folders, the record of where the file came
// from, the move, or a copy and removal across disks) goes through the FileSystem given, and a
// failure is answered as a WriteError with nothing of it left behind.
#include <filesystem>
#include <optional>

#include "platform/file_system.hpp"
#include "platform/write_error.hpp"

namespace tollmark::platform {

constexpr int TRASH_NAME_TRIES = 1000;  // names tried for a file whose name the bin holds already

// The bin's folder; nullopt when the user has no data folder.
std::optional<std::filesystem::path> trash_folder();

// Moves the file `path` into the bin, under its own name or the first free "<name>.N". ENOENT when
// there is no such file; ENOTDIR when there is no bin (no data folder); EISDIR for a folder.
WriteError move_to_trash(FileSystem& files, const std::filesystem::path& path);

}  // namespace tollmark::platform
