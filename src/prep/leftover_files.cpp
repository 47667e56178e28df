/*
 * Removes a file that is no longer needed and turns a reported failure into a warning, so cleanup
 * doesn't change the caller's result.
 */
#include "prep/leftover_files.hpp"

#include <string>

#include "platform/file_names.hpp"
#include "util/log.hpp"

namespace tollmark::prep {

void remove_leftover(platform::FileSystem& files, const std::filesystem::path& path, std::string_view what) {
  if (const platform::WriteError err = platform::remove_file(files, path))
    log::warning(std::string(what) + ": a leftover file could not be removed: " + err.describe());
}

}  // namespace tollmark::prep
