#include "designer/documents/tiles.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <tuple>
#include <vector>

#include "designer/names.hpp"
#include "web/conditional_file.hpp"

namespace tollmark::designer {

bool tile_inflates(std::string_view data) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  std::vector<unsigned char> out(65536);
  size_t produced = 0;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (true) {
    const size_t room = std::min(out.size(), DESIGNER_TILE_MAX_RAW + 1 - produced);
    if (room == 0) break;
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended before the stream did
  }
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0 && produced <= DESIGNER_TILE_MAX_RAW;
  inflateEnd(&zs);
  return ok;
}

Json tile_list(const fs::path& folder) {
  struct Entry {
    std::string layer;
    int tx, ty;
    uint64_t bytes;
    std::string file;  // orders two files of one tile (3_4.z, 03_4.z) as their paths do
  };
  std::vector<Entry> entries;
  std::error_code ec;
  const fs::path tiles = folder / "tiles";
  if (fs::is_directory(fs::symlink_status(tiles, ec))) {
    for (const auto& layer_dir : fs::directory_iterator(tiles, ec)) {
      auto layer = layer_from_folder(layer_dir.path().filename().string());
      if (!layer || !layer_dir.is_directory(ec) || layer_dir.is_symlink(ec)) continue;
      for (const auto& f : fs::directory_iterator(layer_dir.path(), ec)) {
        const std::string name = f.path().filename().string();
        if (name.size() < 3 || name.compare(name.size() - 2, 2, ".z") != 0) continue;
        auto xy = parse_tile_name(std::string_view(name).substr(0, name.size() - 2));
        struct stat st {};
        if (!xy || ::lstat(f.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entries.push_back({*layer, xy->first, xy->second, static_cast<uint64_t>(st.st_size), f.path().string()});
      }
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.layer, a.ty, a.tx, a.file) < std::tie(b.layer, b.ty, b.tx, b.file);
  });
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(Json{{"layer", e.layer}, {"tx", e.tx}, {"ty", e.ty}, {"bytes", e.bytes}});
  return list;
}

std::optional<core::Response> send_tile(const core::Request& req, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  core::Response r = core::Response::send_file(path, "application/octet-stream");
  r.set_header("Last-Modified", web::http_date(st.st_mtim.tv_sec));
  if (req.has_header("Range")) {
    // The transport cuts every file reply to a requested range; a tile is always sent whole, so it
    // goes out as a stream instead.
    r.file.clear();
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*in) return std::nullopt;
    r.stream = [in](std::string& out) {
      char buf[262144];
      in->read(buf, sizeof buf);
      out.append(buf, static_cast<size_t>(in->gcount()));
      return static_cast<bool>(*in);
    };
  }
  return r;
}

}  // namespace tollmark::designer
