/*
 * Maps a caller's relative path to a file below a root and sends it, keeping names that lead to no
 * file (404) apart from failed looks at the disk (500).
 */
#include "web/static_files.hpp"

#include "platform/containment.hpp"
#include "util/log.hpp"

namespace tollmark::web {

namespace fs = std::filesystem;

std::optional<fs::path> served_file(platform::FileSystem& files, const fs::path& root, std::string_view relative) {
  if (relative.size() > MAX_SERVED_NAME_BYTES) return std::nullopt;
  fs::path file;
  const std::error_code ec = platform::file_within(files, root, relative, file);
  if (!ec) return file;
  // These errors are the name's own fault, so they count as no file. Anything else is logged and
  // thrown, so that a disk failure doesn't pass for a missing page.
  if (ec == std::errc::invalid_argument || ec == std::errc::filename_too_long || platform::leads_nowhere(ec)) return std::nullopt;
  log::warning("A served file's place could not be looked at: " + ec.message());
  throw core::HttpError(500, "err_path_unresolved", "path_unresolved");
}

core::Response serve_static(platform::FileSystem& files, const fs::path& root, const std::string& relative) {
  const auto full = served_file(files, root, relative);
  if (!full) throw core::HttpError(404, "Not Found");
  return core::Response::send_file(*full, core::guess_content_type(*full));
}

}  // namespace tollmark::web
