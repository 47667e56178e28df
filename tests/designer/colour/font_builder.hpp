/*
 * Strings serve as byte buffers here: the put functions append big-endian numbers, the table
 * functions build table data, and sfnt_at sets that data behind a directory. A FontSpec passes
 * through font_tables into font_file, while collection joins several fonts under one header.
 * Offsets are worked out from fixed header sizes before the data is joined on, so those sizes must
 * match what is written. Checksums and the directory's search fields stay 0.
 */
#pragma once
// Builds small font files byte by byte: a table directory with a `name` and an `OS/2` table (no
// glyphs), and collections of such fonts.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tollmark::test {

// Keeps only the low 16 bits: 0x12345 appends the bytes 23 45.
inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

inline std::string utf16be(const std::string& ascii) {
  std::string out;
  // The cast stops a negative char from filling the high byte with ones.
  for (char c : ascii) put16(out, static_cast<unsigned char>(c));
  return out;
}

struct NameRecord {
  uint16_t name_id;
  std::string bytes;  // already encoded
  uint16_t platform = 3;
  uint16_t encoding = 1;
  uint16_t language = 0x0409;
};

inline NameRecord win_name(uint16_t id, const std::string& ascii) { return {id, utf16be(ascii)}; }

inline std::string name_table(const std::vector<NameRecord>& recs) {
  std::string head, storage;
  put16(head, 0);
  put16(head, static_cast<uint32_t>(recs.size()));
  // Strings start after 6 header bytes and 12 for each record, at 42 for three records.
  put16(head, static_cast<uint32_t>(6 + 12 * recs.size()));
  for (const auto& r : recs) {
    put16(head, r.platform);
    put16(head, r.encoding);
    put16(head, r.language);
    put16(head, r.name_id);
    put16(head, static_cast<uint32_t>(r.bytes.size()));
    // Counted from the start of the strings, so it must be written before this record's bytes are
    // added.
    put16(head, static_cast<uint32_t>(storage.size()));
    storage += r.bytes;
  }
  return head + storage;
}

struct Os2 {
  uint16_t version = 1;
  uint16_t weight = 400;
  uint16_t fs_type = 0;
  uint32_t ranges[4] = {1, 0, 0, 0};  // Basic Latin
  uint16_t fs_selection = 0;
  uint32_t code_pages = 1;  // 1252
  size_t size = 86;         // bytes of the table kept
};

inline std::string os2_table(const Os2& o) {
  std::string t(86, '\0');
  auto at16 = [&](size_t pos, uint32_t v) {
    t[pos] = static_cast<char>((v >> 8) & 0xFF);
    t[pos + 1] = static_cast<char>(v & 0xFF);
  };
  auto at32 = [&](size_t pos, uint32_t v) {
    at16(pos, v >> 16);
    at16(pos + 2, v & 0xFFFF);
  };
  at16(0, o.version);
  at16(4, o.weight);
  at16(8, o.fs_type);
  for (int k = 0; k < 4; ++k) at32(42 + 4 * k, o.ranges[k]);
  at16(62, o.fs_selection);
  at32(78, o.code_pages);
  // Cutting comes last, so a size below 86 cannot make the writes above run past the end.
  t.resize(o.size);
  return t;
}

using Tables = std::vector<std::pair<std::string, std::string>>;  // tag, data

// A font whose table directory sits at `base` bytes into its file (table offsets count from the
// file's start); its bytes.
inline std::string sfnt_at(uint32_t base, const std::string& version, const Tables& tables) {
  std::string dir = version;
  put16(dir, static_cast<uint32_t>(tables.size()));
  put16(dir, 0);
  put16(dir, 0);
  put16(dir, 0);
  // With two tables and base 0, data starts at 12 + 32 = 44.
  uint32_t offset = base + 12 + 16 * static_cast<uint32_t>(tables.size());
  std::string data;
  for (const auto& [tag, bytes] : tables) {
    dir += tag;
    put32(dir, 0);
    put32(dir, offset + static_cast<uint32_t>(data.size()));
    put32(dir, static_cast<uint32_t>(bytes.size()));
    // The directory holds the unpadded length; zeros then fill up to a multiple of 4, so 86 bytes
    // take 88.
    data += bytes;
    while (data.size() % 4) data += '\0';
  }
  return dir + data;
}

struct FontSpec {
  std::string family = "Sample";
  std::string style = "Regular";
  std::string postscript = "Sample-Regular";
  // The length is given because the literal alone would end at its first zero byte.
  std::string version = std::string("\0\1\0\0", 4);
  Os2 os2;
};

inline Tables font_tables(const FontSpec& f) {
  std::vector<NameRecord> names{win_name(1, f.family), win_name(2, f.style)};
  if (!f.postscript.empty()) names.push_back(win_name(6, f.postscript));
  return {{"name", name_table(names)}, {"OS/2", os2_table(f.os2)}};
}

inline std::string font_file(const FontSpec& f = {}) { return sfnt_at(0, f.version, font_tables(f)); }

// A collection of fonts given as (version, tables); `declared` overrides the face count.
inline std::string collection(const std::vector<std::pair<std::string, Tables>>& fonts, int declared = -1) {
  const uint32_t n = static_cast<uint32_t>(fonts.size());
  std::string head = "ttcf";
  put32(head, 0x00010000);
  put32(head, declared < 0 ? n : static_cast<uint32_t>(declared));
  // Uses the real number of fonts, so the offsets stay right when declared differs.
  uint32_t base = 12 + 4 * n;
  std::string body;
  for (const auto& [version, tables] : fonts) {
    put32(head, base + static_cast<uint32_t>(body.size()));
    body += sfnt_at(base + static_cast<uint32_t>(body.size()), version, tables);
  }
  return head + body;
}

}  // namespace tollmark::test
