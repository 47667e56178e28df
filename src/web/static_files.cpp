#include "web/static_files.hpp"

#include "platform/file_reads.hpp"

namespace tollmark::web {

namespace fs = std::filesystem;

core::Response serve_static(platform::FileSystem& files, const std::filesystem::path& root, const std::string& relative) {
  namespace fs = std::filesystem;
  if (relative.empty() || relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos)
    throw core::HttpError(404, "Not Found");
  fs::path rel(relative);
  if (rel.is_absolute()) throw core::HttpError(404, "Not Found");
  for (auto& part : rel)
    if (part == "..") throw core::HttpError(404, "Not Found");
  std::error_code ec;
  auto base = fs::weakly_canonical(root, ec);
  auto full = fs::weakly_canonical(root / rel, ec);
  if (ec) throw core::HttpError(404, "Not Found");
  auto b = base.string(), f = full.string();
  if (f.size() <= b.size() || f.compare(0, b.size(), b) != 0 || f[b.size()] != '/') throw core::HttpError(404, "Not Found");
  if (!platform::is_file(files, full)) throw core::HttpError(404, "Not Found");
  return core::Response::send_file(full, core::guess_content_type(full));
}

}  // namespace tollmark::web
