/*
 * Reads the names, style, embedding rights and scripts of the faces in TrueType, OpenType and
 * collection files, and caches them per file version. FontCache::faces opens a file as a
 * ByteSource, font_faces_of tells a single font from a collection, and font_face reads one face
 * through its table directory. Bytes are fetched in small ranges by offset, so the whole file is
 * never loaded at once by design of the callers here. A malformed font ends as an empty face list,
 * while a failed disk read travels as std::system_error up to the cache.
 */
#include "designer/colour/font_reader.hpp"


#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/app.hpp"
#include "isi/media_types.hpp"
#include "platform/file_reads.hpp"
#include "util/digest.hpp"
#include "util/utf8.hpp"

namespace tollmark::designer {
namespace {

// Font files store numbers with the most significant byte first: the bytes 01 2C give 300. Neither
// helper checks bounds, so the caller must know that two bytes (four for u32) exist at the
// position.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}
uint32_t u32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(u16(b, at)) << 16) | u16(b, at + 2);
}

// Bytes 0x80..0xFF of Mac OS Roman.
constexpr uint16_t MAC_ROMAN_HIGH[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7,
    0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5,
    0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9,
    0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248,
    0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7,
    0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD,
    0x02DB, 0x02C7};

std::u32string mac_roman(std::string_view b) {
  std::u32string out;
  for (unsigned char c : b) out += c < 0x80 ? char32_t(c) : char32_t(MAC_ROMAN_HIGH[c - 0x80]);
  return out;
}

// UTF-8 (already valid) as code points.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    // The lead byte gives the sequence length, and each following byte adds six bits. E2 82 AC has
    // length 3 and starts as 0x2, becomes 0x82, then 0x20AC.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    out += char32_t(cp);
    i += n;
  }
  return out;
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) util::append_utf8(out, c);
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string strip(std::u32string s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The limit counts code points, not bytes, so a cut never splits a multi-byte character.
std::string cut(const std::string& text, size_t max_chars) {
  const std::u32string cps = code_points(text);
  return cps.size() <= max_chars ? text : utf8(std::u32string_view(cps).substr(0, max_chars));
}

// One bit from either list is enough for the script to count as supported. The East Asian rows
// have no Unicode bits here, since cjk_ranges handles those under a stricter test.
struct ScriptRow {
  const char* name;
  std::vector<int> unicode_bits;
  std::vector<int> code_page_bits;
};

const std::vector<ScriptRow>& script_rows() {
  static const std::vector<ScriptRow> rows = {
      {"latin", {0, 1, 2, 3, 29}, {0, 1, 4, 7, 8}},
      {"greek", {7, 30}, {3}},
      {"cyrillic", {9}, {2}},
      {"hebrew", {11}, {5}},
      {"arabic", {13}, {6}},
      {"devanagari", {15}, {}},
      {"thai", {24}, {16}},
      {"japanese", {}, {17}},
      {"chinese_simplified", {}, {18}},
      {"chinese_traditional", {}, {20}},
      {"korean", {}, {19, 21}},
  };
  return rows;
}

// Scripts found from Unicode ranges alone when a face declares no code pages: every bit required.
const std::vector<std::pair<const char*, std::vector<int>>>& cjk_ranges() {
  static const std::vector<std::pair<const char*, std::vector<int>>> rows = {{"japanese", {49, 50, 59}},
                                                                             {"korean", {56}}};
  return rows;
}

// The 128 bits lie across four words, lowest first: bit 49 is bit 17 of word 1. The bit must be
// within 0 to 127.
bool range_bit(const std::array<uint32_t, 4>& r, int bit) { return (r[bit / 32] >> (bit % 32)) & 1u; }

// Reads are bounded by the size given at construction. Disk errors are thrown as
// std::system_error, which keeps them apart from the FontFormatError of a malformed font.
class FileSource : public ByteSource {
 public:
  FileSource(platform::FileSystem& files, const std::filesystem::path& path, uint64_t size) : size_(size) {
    if (const std::error_code ec = files.open_for_reading(path, file_)) throw std::system_error(ec, "open font");
  }

  std::string read_at(uint64_t offset, size_t n) override {
    if (offset >= size_) return {};
    // Limiting n before the buffer is allocated means that a huge table length in a damaged font
    // cannot claim more memory than the file's size.
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::string out(n, '\0');
    size_t got = 0;
    if (const std::error_code ec = file_->read(out.data(), n, offset, got)) throw std::system_error(ec, "read font");
    // A read may return fewer bytes than asked, so callers check the size of the result before
    // they index into it.
    out.resize(got);
    return out;
  }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  uint64_t size_ = 0;
};

}  // namespace

std::string MemorySource::read_at(uint64_t offset, size_t n) {
  // substr shortens a length that runs past the end by itself, but throws for a start beyond the
  // end, hence this test.
  if (offset >= data_.size()) return {};
  return std::string(data_.substr(static_cast<size_t>(offset), n));
}

Json FontFace::to_json() const {
  Json j = Json::object();
  j["family"] = family;
  j["style"] = style;
  j["weight"] = weight;
  j["italic"] = italic;
  j["full_name"] = full_name;
  j["postscript_name"] = postscript_name;
  j["format"] = format;
  j["index"] = index;
  j["embedding"] = embedding;
  j["available"] = available;
  j["scripts"] = scripts;
  j["license"] = Json{{"copyright", license.copyright}, {"text", license.text}, {"url", license.url}};
  return j;
}

// Keeps one text for each name id, chosen by rank from the records for different platforms and
// languages. The table has a 6-byte header followed by 12-byte records, whose text offsets count
// from the storage position in the header. A table cut short yields the records that are complete.
FontNames font_name(ByteSource& src, uint64_t base, uint32_t length) {
  const std::string t = src.read_at(base, length);
  FontNames names;
  if (t.size() < 6) return names;
  const uint16_t count = u16(t, 2);
  const size_t storage = u16(t, 4);
  std::map<uint16_t, int> ranks;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + 12 * i;
    if (at + 12 > t.size()) break;
    const uint16_t platform = u16(t, at), encoding = u16(t, at + 2), language = u16(t, at + 4);
    const uint16_t name_id = u16(t, at + 6), len = u16(t, at + 8), off = u16(t, at + 10);
    // The lower rank wins: US English on the Windows platform is 0, other Windows languages and
    // the Unicode platform are 1, Mac Roman is 2. Records of other kinds are skipped.
    int rank;
    if (platform == 3)
      rank = language == 0x0409 ? 0 : 1;
    else if (platform == 0)
      rank = 1;
    else if (platform == 1 && encoding == 0)
      rank = 2;
    else
      continue;
    auto held = ranks.find(name_id);
    // Equal ranks keep the record met first, so the table's own order settles ties.
    if (held != ranks.end() && held->second <= rank) continue;
    const size_t start = storage + off;
    // Text that starts past the end of the table becomes empty, and text that runs over the end is
    // shortened.
    const std::string_view bytes =
        start >= t.size() ? std::string_view() : std::string_view(t).substr(start, std::min<size_t>(len, t.size() - start));
    const std::u32string text = rank == 2 ? mac_roman(bytes) : code_points(util::decode_utf16(bytes, true));
    names[name_id] = utf8(strip(text));
    ranks[name_id] = rank;
  }
  return names;
}

// The order of the tests decides when several bits are set. The bitmap-only flag comes first, then
// the most permissive right wins: 0x000C gives editable and available, 0x0004 gives preview_print
// and not available, and 0x0208 gives bitmap_only in spite of its editable bit.
std::pair<std::string, bool> font_embedding(uint16_t fs_type) {
  const unsigned low = fs_type & 0x000F;
  if (fs_type & 0x0200) return {"bitmap_only", false};
  if (low & 0x8) return {"editable", true};
  if (low == 0) return {"installable", true};
  if (low & 0x4) return {"preview_print", false};
  return {"restricted", false};
}

std::vector<std::string> font_scripts(const std::array<uint32_t, 4>& unicode_range,
                                      std::optional<uint32_t> code_pages) {
  // A code page field of zero says nothing, so it is treated like a missing one and lets the
  // Unicode range fallback run.
  const bool have_pages = code_pages && *code_pages != 0;
  std::vector<std::string> found;
  for (const auto& row : script_rows()) {
    bool hit = std::any_of(row.unicode_bits.begin(), row.unicode_bits.end(),
                           [&](int b) { return range_bit(unicode_range, b); });
    // With bit 19 set in the code pages (0x00080000), the face is listed as Korean even if its
    // Unicode ranges are all zero.
    if (!hit && have_pages)
      hit = std::any_of(row.code_page_bits.begin(), row.code_page_bits.end(),
                        [&](int b) { return (*code_pages >> b) & 1u; });
    if (!hit && !have_pages)
      for (const auto& [name, bits] : cjk_ranges())
        if (row.name == std::string_view(name) &&
            std::all_of(bits.begin(), bits.end(), [&](int b) { return range_bit(unicode_range, b); }))
          hit = true;
    if (hit) found.emplace_back(row.name);
  }
  return found;
}

// Returns nullopt when the header is incomplete or when the face has no name table or no family
// name, so the caller just skips it. A truncated table directory throws instead, which makes
// font_faces_of discard the whole file.
std::optional<FontFace> font_face(ByteSource& src, uint64_t offset, int index, std::string_view fmt) {
  const std::string head = src.read_at(offset, 12);
  if (head.size() < 12) return std::nullopt;
  const std::string version = head.substr(0, 4);
  const uint16_t num_tables = u16(head, 4);
  const std::string dir = src.read_at(offset + 12, size_t{16} * num_tables);
  if (dir.size() < size_t{16} * num_tables) throw FontFormatError("table directory cut short");
  std::optional<std::pair<uint32_t, uint32_t>> name_table, os2_table;
  for (size_t i = 0; i < num_tables; ++i) {
    const std::string_view tag = std::string_view(dir).substr(16 * i, 4);
    // A directory record is 16 bytes: tag, checksum, offset, length. The offset counts from the
    // start of the file, not of the face, so it is used as it stands for collection members too.
    // If a tag occurs twice, the last record wins.
    const std::pair<uint32_t, uint32_t> where{u32(dir, 16 * i + 8), u32(dir, 16 * i + 12)};
    if (tag == "name") name_table = where;
    if (tag == "OS/2") os2_table = where;
  }
  if (!name_table) return std::nullopt;
  const FontNames names = font_name(src, name_table->first, name_table->second);

  int weight = 400;
  uint16_t fs_type = 0;
  std::optional<bool> italic;
  std::array<uint32_t, 4> ranges{0, 0, 0, 0};
  std::optional<uint32_t> code_pages;
  if (os2_table) {
    // The last field used ends at byte 82, so a longer table need not be read in full. Each size
    // test below guards its own fields, and a short table leaves the remaining defaults in place.
    const std::string os2 = src.read_at(os2_table->first, std::min<uint32_t>(os2_table->second, 86));
    if (os2.size() >= 10) {
      weight = u16(os2, 4);
      fs_type = u16(os2, 8);
    }
    if (os2.size() >= 58)
      for (int k = 0; k < 4; ++k) ranges[k] = u32(os2, 42 + 4 * k);
    // Left unset for a shorter table, which makes the style name decide further down.
    if (os2.size() >= 64) italic = (u16(os2, 62) & 1) != 0;
    // The code page fields exist from table version 1 on, so version 0 leaves them unset even if
    // the table is long enough.
    if (os2.size() >= 82 && u16(os2, 0) >= 1) code_pages = u32(os2, 78);
  }

  auto name = [&](uint16_t id) -> std::string {
    auto it = names.find(id);
    return it == names.end() ? std::string() : it->second;
  };
  auto first_of = [&](std::initializer_list<uint16_t> ids, std::string fallback) {
    for (uint16_t id : ids)
      if (std::string v = name(id); !v.empty()) return v;
    return fallback;
  };
  FontFace f;
  // Ids 16 and 17 hold the typographic family and style, which group all weights under one family.
  // Ids 1 and 2 are the older names and serve only when the newer ones are missing or empty.
  f.family = first_of({16, 1}, "");
  if (f.family.empty()) return std::nullopt;
  f.style = first_of({17, 2}, "Regular");
  // Out-of-range weights fall back to regular: 1000 is kept, while 0 and 1001 become 400.
  f.weight = weight >= 1 && weight <= 1000 ? weight : 400;
  if (italic) {
    f.italic = *italic;
  } else {
    const std::string lower = util::unicode_lower(f.style);
    f.italic = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
  }
  f.full_name = first_of({4}, f.family + " " + f.style);
  f.postscript_name = name(6);
  // A collection member is always "ttc", whatever its outlines, because the format describes the
  // file to be served.
  f.format = fmt == "ttc" ? "ttc" : version == "OTTO" ? "otf" : "ttf";
  f.index = index;
  std::tie(f.embedding, f.available) = font_embedding(fs_type);
  f.scripts = font_scripts(ranges, code_pages);
  f.license = {cut(name(0), FONT_LICENSE_MAX), cut(name(13), FONT_LICENSE_MAX), name(14)};
  return f;
}

// An unknown signature gives an empty list, not an error. Disk errors from the source are not
// caught here.
std::vector<FontFace> font_faces_of(ByteSource& src) {
  std::vector<FontFace> faces;
  const std::string sig = src.read_at(0, 4);
  try {
    if (sig == "ttcf") {
      const std::string count = src.read_at(8, 4);
      if (count.size() < 4) throw FontFormatError("collection header cut short");
      // The count comes from the file, so it is capped before it sizes the read of the offsets.
      const size_t n = std::min<size_t>(u32(count, 0), FONT_COLLECTION_MAX);
      const std::string offsets = src.read_at(12, 4 * n);
      if (offsets.size() < 4 * n) throw FontFormatError("collection offsets cut short");
      // The index is the face's position in the collection, so a skipped face leaves a gap and the
      // later ones keep their numbers.
      for (size_t i = 0; i < n; ++i)
        if (auto f = font_face(src, u32(offsets, 4 * i), static_cast<int>(i), "ttc")) faces.push_back(std::move(*f));
    } else if (sig == std::string("\0\1\0\0", 4) || sig == "OTTO" || sig == "true") {
      if (auto f = font_face(src, 0, 0, "sfnt")) faces.push_back(std::move(*f));
    }
  } catch (const FontFormatError&) {
    // One malformed member drops the faces already read from the same collection as well.
    faces.clear();
  }
  return faces;
}

// Works on the text alone, without asking the disk. "C:/Fonts/./a/../b.ttf" becomes
// "C:\Fonts\b.ttf", and a path that reduces to nothing becomes ".".
std::string windows_normpath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  std::string prefix;
  size_t pos = 0;
  if (p.size() >= 2 && p[1] == ':') {
    prefix = p.substr(0, 2);
    pos = 2;
  } else if (p.rfind("\\\\", 0) == 0) {
    // A share: \\server\share stays whole as the root.
    const size_t server_end = p.find('\\', 2);
    const size_t share_end = server_end == std::string::npos ? std::string::npos : p.find('\\', server_end + 1);
    prefix = p.substr(0, share_end == std::string::npos ? p.size() : share_end);
    pos = prefix.size();
  }
  const bool rooted = pos < p.size() && p[pos] == '\\';
  if (rooted) prefix += '\\';
  std::vector<std::string> parts;
  size_t i = pos;
  while (i <= p.size()) {
    size_t j = p.find('\\', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    // A ".." removes the segment before it. At a root there is nothing to remove and it is
    // dropped, so "C:\..\a" gives "C:\a", but a relative path such as "..\a" keeps it.
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = prefix;
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "\\" : "") + parts[k];
  return out.empty() ? "." : out;
}

// The path is normalised and lowercased first, so spellings that differ only in case or slashes
// share an id. The file's content plays no part: replacing a font in place keeps its id, moving it
// changes the id. The 16 hex digits are the first 64 bits of the hash.
std::string font_id(std::string_view source, std::string_view path, int index) {
  const std::string key = std::string(source) + "|" + util::unicode_lower(windows_normpath(path)) + "|" +
                          std::to_string(index);
  return util::sha256_hex(key).substr(0, 16);
}

FontCache::FontCache() : files_(platform::local_file_system().get()) {}

FontCache::FontCache(core::App& app) : files_(&app.files()) {}

// The result is never a null pointer; each failure gives an empty list. A missing file does so
// without setting `failed`, and `failed` is not cleared on success, so the caller passes in a
// fresh error code.
FontCache::Faces FontCache::faces(const std::filesystem::path& path, std::error_code* failed) {
  platform::FileStatus st;
  if (const std::error_code ec = files_->status(path, st)) {
    if (failed && !platform::names_nothing(ec)) *failed = ec;
    return std::make_shared<const std::vector<FontFace>>();
  }
  const uint64_t size = st.size;
  const int64_t mtime_ns = platform::write_time_ns(st);
  const std::string key = path.string();
  {
    // The lock covers only the lookup, so a slow disk read does not hold up other threads. Two
    // threads may then read the same new file at once, and the later one simply replaces the
    // entry.
    util::MutexLock lk(mu_);
    auto it = entries_.find(key);
    // A change of either size or write time makes the entry stale and the file is read again.
    if (it != entries_.end() && std::get<0>(it->second) == size && std::get<1>(it->second) == mtime_ns)
      return std::get<2>(it->second);
  }
  std::vector<FontFace> read;
  try {
    FileSource src(*files_, path, size);
    read = font_faces_of(src);
  } catch (const std::system_error& e) {
    // The disk failed the read: nothing is known of this version yet.
    if (failed) *failed = e.code();
    return std::make_shared<const std::vector<FontFace>>();
  }
  auto faces = std::make_shared<const std::vector<FontFace>>(std::move(read));
  util::MutexLock lk(mu_);
  // A file without usable faces is stored too, as an empty list, so it is not parsed again until
  // it changes. Replacing an entry does not disturb callers that still hold the old list, since
  // the pointer is shared.
  entries_[key] = {size, mtime_ns, faces};
  return faces;
}

}  // namespace tollmark::designer
