#include "rip/ripped/surely_gone.hpp"

#include <system_error>

#include "platform/file_system.hpp"

namespace tollmark::rip {

bool surely_no_file(platform::FileSystem& files, const std::filesystem::path& path) {
  platform::FileStatus st;
  if (const std::error_code ec = files.status(path, st))
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  return st.kind != platform::FileKind::file;
}

}  // namespace tollmark::rip
