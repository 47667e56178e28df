/*
 * Derives a proxy picture's path from the item id and file version, and tells its state from which
 * files exist on disk. Nothing is cached, so each call sees the disk as it is then.
 */
#include "designer/place/proxy_files.hpp"

#include "designer/data_folder.hpp"
#include "designer/files.hpp"
#include "designer/place/library_items.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::designer {

std::optional<FileVersion> file_version(platform::FileSystem& files, const fs::path& path) {
  platform::FileStatus st;
  if (files.status(path, st)) return std::nullopt;
  FileVersion v;
  v.size = st.size;
  v.mtime_ns = platform::write_time_ns(st);
  return v;
}

fs::path proxy_file(core::App& app, std::string_view item_id, const FileVersion& version) {
  // For "u_ab12" the folder is looked up by "ab12", without the prefix.
  if (item_id.substr(0, 2) == "u_") return place_upload_dir(app, std::string(item_id.substr(2))) / UPLOAD_PROXY_NAME;
  return designer_data_root(app) / PROXIES_DIR /
         (std::string(item_id) + "-" + std::to_string(version.size) + "-" + std::to_string(version.mtime_ns) + ".png");
}

fs::path proxy_marker(const fs::path& proxy) {
  fs::path marker = proxy;
  marker.replace_extension(".failed");
  return marker;
}

std::string proxy_state(platform::FileSystem& files, const fs::path& proxy) {
  // The picture is looked for first, so a marker left from an earlier attempt does not hide a
  // finished proxy.
  if (platform::is_file(files, proxy)) return "ready";
  platform::FileStatus marker;
  // An error code that is not set means the marker exists; any lookup error at all falls through
  // to "pending".
  if (!files.link_status(proxy_marker(proxy), marker)) return "failed";
  return "pending";
}

std::string proxy_state_told(platform::FileSystem& files, const fs::path& proxy) {
  if (stored_file_at(files, proxy)) return "ready";
  platform::FileStatus marker;
  const std::error_code ec = files.link_status(proxy_marker(proxy), marker);
  if (!ec) return "failed";
  if (!platform::names_nothing(ec)) throw FileUnreadable(proxy_marker(proxy), ec);
  return "pending";
}

}  // namespace tollmark::designer
