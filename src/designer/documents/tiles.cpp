#include "designer/documents/tiles.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "designer/files.hpp"
#include "designer/names.hpp"
#include "platform/file_reads.hpp"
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

Json tile_list(platform::FileSystem& files, const fs::path& folder) {
  struct Entry {
    std::string layer;
    int tx, ty;
    uint64_t bytes;
    std::string file;  // orders two files of one tile (3_4.z, 03_4.z) as their paths do
  };
  std::vector<Entry> entries;
  const fs::path tiles = folder / "tiles";
  if (platform::is_folder_itself(files, tiles)) {
    for (const auto& layer_dir : folder_entries(files, tiles)) {
      auto layer = layer_from_folder(layer_dir.name);
      if (!layer || layer_dir.kind != platform::FileKind::folder) continue;
      const fs::path layer_path = tiles / layer_dir.name;
      for (const auto& f : folder_entries(files, layer_path)) {
        const std::string& name = f.name;
        if (name.size() < 3 || name.compare(name.size() - 2, 2, ".z") != 0) continue;
        auto xy = parse_tile_name(std::string_view(name).substr(0, name.size() - 2));
        if (!xy) continue;
        const fs::path file = layer_path / name;
        platform::FileStatus st;
        if (const std::error_code ec = files.link_status(file, st)) {
          if (ec == std::errc::no_such_file_or_directory) continue;  // removed meanwhile
          throw fs::filesystem_error("cannot look at", file, ec);
        }
        // A tile's name holding something else is a tile the list cannot give: told, never left out.
        if (st.kind == platform::FileKind::folder) throw FileUnreadable(file, std::make_error_code(std::errc::is_a_directory));
        if (st.kind != platform::FileKind::file) continue;
        entries.push_back({*layer, xy->first, xy->second, st.size, file.string()});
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

std::optional<core::Response> send_tile(platform::FileSystem& files, const core::Request& req, const fs::path& path) {
  platform::FileStatus st;
  if (const std::error_code ec = platform::file_status(files, path, st)) {
    if (platform::names_nothing(ec)) return std::nullopt;
    throw FileUnreadable(path, ec);  // a folder or another kind in its place too
  }
  core::Response r = core::Response::send_file(path, "application/octet-stream");
  r.set_header("Last-Modified", web::http_date(platform::write_time_ns(st) / 1000000000));
  if (req.has_header("Range")) {
    // The transport cuts every file reply to a requested range; a tile is always sent whole, so it
    // goes out as a stream instead. A read that fails ends the connection mid-body (a throw), so
    // the client never takes a cut-short tile for a whole one.
    r.file.clear();
    std::shared_ptr<platform::ReadableFile> in;
    {
      std::unique_ptr<platform::ReadableFile> opened;
      if (const std::error_code ec = files.open_for_reading(path, opened)) {
        if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
        throw fs::filesystem_error("cannot read", path, ec);
      }
      in = std::move(opened);
    }
    auto at = std::make_shared<uint64_t>(0);
    r.stream = [in, at](std::string& out) {
      constexpr size_t PIECE = 262144;
      const size_t start = out.size();
      out.resize(start + PIECE);
      size_t got = 0;
      if (const std::error_code ec = in->read(out.data() + start, PIECE, *at, got)) throw std::system_error(ec, "read tile");
      out.resize(start + got);
      *at += got;
      return got == PIECE;
    };
  }
  return r;
}

}  // namespace tollmark::designer
