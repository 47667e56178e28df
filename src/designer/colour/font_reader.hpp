#pragma once
// Our own reader of OpenType/TrueType font files and collections: it walks the table directory and
// reads only the `name` table and the start of the `OS/2` table, never glyph data, and it reads only
// bytes that are in the file (no size is taken on trust from a header).
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/file_system.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr size_t FONT_LICENSE_MAX = 500;   // characters kept of the copyright and licence texts
constexpr size_t FONT_COLLECTION_MAX = 256;  // faces read from one collection

// A fixed-size structure of the font was cut short.
struct FontFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A seekable source of bytes: `read_at` gives up to `n` bytes from `offset`, fewer only at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::string read_at(uint64_t offset, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  std::string read_at(uint64_t offset, size_t n) override;

 private:
  std::string_view data_;
};

struct FontLicense {
  std::string copyright;
  std::string text;
  std::string url;
};

// One face of a font file.
struct FontFace {
  std::string family;
  std::string style;
  int weight = 400;
  bool italic = false;
  std::string full_name;
  std::string postscript_name;
  std::string format;  // "ttf", "otf" or "ttc"
  int index = 0;
  std::string embedding;
  bool available = true;
  std::vector<std::string> scripts;
  FontLicense license;

  // The members in the order the editor expects them.
  Json to_json() const;
};

// The name table as name ID -> text (stripped of surrounding white space).
using FontNames = std::map<uint16_t, std::string>;

// The face whose table directory starts at `offset`; nullopt when the face is unusable (no name
// table, no family). `fmt` "ttc" marks a collection member. Throws FontFormatError when the table
// directory is cut short.
std::optional<FontFace> font_face(ByteSource& src, uint64_t offset, int index, std::string_view fmt);
FontNames font_name(ByteSource& src, uint64_t base, uint32_t length);
// The embedding class of an fsType value and whether the editor may use the font.
std::pair<std::string, bool> font_embedding(uint16_t fs_type);
// The scripts a face covers, from its 128-bit Unicode-range set (words 0..3) and its code pages.
std::vector<std::string> font_scripts(const std::array<uint32_t, 4>& unicode_range,
                                      std::optional<uint32_t> code_pages);
// The stable id of a face: 16 hex digits from the source name, the file's path and the face index.
std::string font_id(std::string_view source, std::string_view path, int index);
// The Windows form of a path: backslashes, no "." or repeated separators, ".." applied.
std::string windows_normpath(std::string_view path);

// The faces of a font file from its bytes (a single font or a collection); empty when it is none.
std::vector<FontFace> font_faces_of(ByteSource& src);

// The faces of font files, read once per file version (path, size, modification time); an App
// service shared by request threads.
class FontCache {
 public:
  // Reads through the machine's file system / the App's.
  FontCache();
  explicit FontCache(core::App& app);
  using Faces = std::shared_ptr<const std::vector<FontFace>>;
  // The faces of `path`; empty when the file is missing, unreadable or no font. A read the disk
  // failed is kept for no version (the next call reads again) and, when `failed` is given, its
  // error is set there (left alone otherwise, and for a file that has gone).
  Faces faces(const std::filesystem::path& path, std::error_code* failed = nullptr);

 private:
  platform::FileSystem* files_;
  util::Mutex mu_;
  std::map<std::string, std::tuple<uint64_t, int64_t, Faces>> entries_ TM_GUARDED_BY(mu_);  // one per file: its newest version
};

}  // namespace tollmark::designer
