/*
 * Takes one look at the path; a failed look counts as gone only when names_nothing accepts its
 * error code.
 */
#include "rip/ripped/surely_gone.hpp"

#include <system_error>

#include "platform/file_reads.hpp"

namespace tollmark::rip {

bool surely_no_file(platform::FileSystem& files, const std::filesystem::path& path) {
  platform::FileStatus st;
  if (const std::error_code ec = files.status(path, st)) return platform::names_nothing(ec);
  return st.kind != platform::FileKind::file;
}

}  // namespace tollmark::rip
