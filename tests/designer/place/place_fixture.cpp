/*
 * Builds TIFF and PackBits bytes in memory for the placement tests and inflates the tiles a
 * placement wrote. A spec's pieces go straight after the 8-byte header, then the directory, then
 * the values too long for their entries, so every offset is worked out from sizes before the bytes
 * are joined. The spec is taken by value, so the tags filled in here never reach the caller's
 * copy.
 */
#include "place_fixture.hpp"

#include <zlib.h>

#include "designer/names.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {

namespace {

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string tiff_file(TiffSpec spec) {
  std::string data;
  std::vector<uint32_t> offsets, counts;
  uint32_t at = 8;
  for (const auto& p : spec.pieces) {
    offsets.push_back(at);
    counts.push_back(static_cast<uint32_t>(p.size()));
    data += p;
    at += static_cast<uint32_t>(p.size());
  }
  if (!spec.pieces.empty()) {
    spec.tags[spec.tiled ? 324 : 273] = offsets;
    // Byte counts given by the caller are kept, so a test can state false ones; the offsets are
    // always overwritten.
    if (!spec.tags.count(spec.tiled ? 325 : 279)) spec.tags[spec.tiled ? 325 : 279] = counts;
  }
  // The directory must start on an even offset. The counts are already taken, so they leave this
  // byte out.
  if (data.size() % 2) data += '\0';
  const uint32_t ifd = 8 + static_cast<uint32_t>(data.size());
  // The explicit length keeps the NUL, which a plain literal would drop.
  std::string out = std::string("II*\0", 4);
  put32(out, ifd);
  out += data;
  // Each entry's type, count and value bytes, in tag order.
  struct Entry {
    uint16_t type = 0;
    uint32_t count = 0;
    std::string bytes;
  };
  std::map<uint16_t, Entry> entries;
  for (const auto& [tag, values] : spec.tags) {
    bool shorts = true;
    for (auto v : values) shorts = shorts && v <= 0xFFFF;
    Entry e{static_cast<uint16_t>(shorts ? 3 : 4), static_cast<uint32_t>(values.size()), {}};
    for (auto v : values) shorts ? put16(e.bytes, static_cast<uint16_t>(v)) : put32(e.bytes, v);
    entries[tag] = std::move(e);
  }
  if (!spec.icc.empty()) entries[34675] = Entry{7, static_cast<uint32_t>(spec.icc.size()), spec.icc};  // UNDEFINED
  // Values that do not fit in the entry go after the directory.
  const uint32_t table_end = ifd + 2 + static_cast<uint32_t>(entries.size()) * 12 + 4;
  std::string extra;
  std::string table;
  put16(table, static_cast<uint16_t>(entries.size()));
  for (auto& [tag, e] : entries) {
    put16(table, tag);
    put16(table, e.type);
    put32(table, e.count);
    // Two SHORTs fit in the entry itself; three make 6 bytes and go to `extra`.
    if (e.bytes.size() <= 4) {
      e.bytes.resize(4, '\0');
      table += e.bytes;
    } else {
      put32(table, table_end + static_cast<uint32_t>(extra.size()));
      extra += e.bytes;
      if (extra.size() % 2) extra += '\0';  // values start on a word boundary
    }
  }
  put32(table, 0);
  return out + table + extra;
}

std::string tall_tiff(uint32_t w, uint32_t h, int samples, bool every_strip) {
  const uint32_t rps = every_strip ? 2048 : 1;
  // Rounds up: 5000 rows give 3 strips. Widening first keeps a height near 2^32 from wrapping.
  const size_t strips = every_strip ? (static_cast<size_t>(h) + rps - 1) / rps : 1;
  TiffSpec spec{{{256, {w}}, {257, {h}}, {258, std::vector<uint32_t>(static_cast<size_t>(samples), 8)},
                 {262, {samples == 1 ? 1u : 2u}}, {277, {static_cast<uint32_t>(samples)}}, {278, {rps}}},
                std::vector<std::string>(strips, std::string(16, '\0'))};
  return tiff_file(spec);
}

std::string packbits(const std::string& row) {
  std::string out;
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      // A run of 3 is stored as 254, which is -2 as a signed byte.
      out += static_cast<char>(257 - run);
      out += row[i];
      i += run;
      continue;
    }
    size_t lit = 1;
    while (i + lit < row.size() && lit < 128 && !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1])) ++lit;
    // Literals stop before the next equal pair: "abcc" becomes 1 a b, then 255 c.
    out += static_cast<char>(lit - 1);
    out += row.substr(i, lit);
    i += lit;
  }
  return out;
}

std::string PlaceTest::tile(const std::string& doc, const std::string& layer, int tx, int ty) {
  auto rel = designer::tile_rel(layer, std::to_string(tx) + "_" + std::to_string(ty));
  auto z = test::read_file(data_root() / "docs" / doc / *rel);
  if (!z) return {};
  // One spare byte lets a tile that is a byte too long show in its size; anything longer fails to
  // inflate and gives an empty string.
  std::string raw(512 * 512 * 5 + 1, '\0');
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(z->data()),
                 static_cast<uLong>(z->size())) != Z_OK)
    return {};
  raw.resize(size);
  return raw;
}

}  // namespace tollmark::test
