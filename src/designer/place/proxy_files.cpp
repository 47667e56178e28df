#include "designer/place/proxy_files.hpp"

#include <sys/stat.h>

#include "designer/data_folder.hpp"
#include "designer/place/library_items.hpp"

namespace tollmark::designer {

std::optional<FileVersion> file_version(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileVersion v;
  v.size = static_cast<uint64_t>(st.st_size);
  v.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return v;
}

fs::path proxy_file(core::App& app, std::string_view item_id, const FileVersion& version) {
  if (item_id.substr(0, 2) == "u_") return place_upload_dir(app, std::string(item_id.substr(2))) / UPLOAD_PROXY_NAME;
  return designer_data_root(app) / PROXIES_DIR /
         (std::string(item_id) + "-" + std::to_string(version.size) + "-" + std::to_string(version.mtime_ns) + ".png");
}

fs::path proxy_marker(const fs::path& proxy) {
  fs::path marker = proxy;
  marker.replace_extension(".failed");
  return marker;
}

std::string proxy_state(const fs::path& proxy) {
  std::error_code ec;
  if (fs::is_regular_file(proxy, ec)) return "ready";
  if (fs::exists(fs::symlink_status(proxy_marker(proxy), ec))) return "failed";
  return "pending";
}

}  // namespace tollmark::designer
