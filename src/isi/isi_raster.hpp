#pragma once
// Reading the raster of a ripped file row by row, from disk, holding one decoded row at a time.
// One reader per thread; it owns its file handle.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"

namespace tollmark::isi {

namespace fs = std::filesystem;

// The longest decoded raster row accepted (all planes); a header asking for more is refused.
constexpr uint64_t ISI_MAX_ROW_BYTES = 8ull << 20;

// Where a ripped file's raster lies and how long its rows are.
struct RasterLayout {
  uint64_t raster_start = 0;  // 24576 + preview size: the row table, or row 0 when uncompressed
  int64_t vdots = 0;
  uint64_t plane_bytes = 0;   // (2 x hdots + 7) / 8
  uint64_t planes = 0;
  bool uncompressed = false;

  uint64_t row_bytes() const { return plane_bytes * planes; }
  uint64_t table_end() const { return raster_start + (uncompressed ? 0 : ISI_ROW_ENTRY_BYTES * static_cast<uint64_t>(vdots)); }
  // The file length a whole uncompressed file has.
  // (saturated: a header whose sizes overflow can never be whole).
  uint64_t uncompressed_size() const {
    const uint64_t rows = static_cast<uint64_t>(vdots), len = row_bytes();
    if (len && rows > (UINT64_MAX - raster_start) / len) return UINT64_MAX;
    return raster_start + len * rows;
  }
};

RasterLayout raster_layout(int64_t hdots, int64_t vdots, int64_t preview_size, size_t planes, bool uncompressed);

// A read-only file with a sliding window, for reading spans front to back without holding the
// whole file.
class WindowedFile {
 public:
  // Opened through `files` (the App's), one open for all its reads.
  WindowedFile(platform::FileSystem& files, const fs::path& path, size_t window_bytes = 4u << 20);
  // Over a file the caller opened already, read as far as `size` (its length when it was looked at).
  WindowedFile(std::unique_ptr<platform::ReadableFile> file, uint64_t size, size_t window_bytes = 4u << 20);
  WindowedFile(const WindowedFile&) = delete;
  WindowedFile& operator=(const WindowedFile&) = delete;

  bool ok() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }  // why it could not be opened
  uint64_t size() const { return size_; }
  // Bytes [offset, offset + length) clipped to the file; empty past its end or on a read error
  // (then error() says why). The view stays valid until the next call.
  std::string_view span(uint64_t offset, size_t length);
  // The same, reading no further than the span itself when it is not held already (for spans
  // that leave a gap to the next one asked for).
  std::string_view span_only(uint64_t offset, size_t length);
  // The unsigned 32-bit little-endian number at `offset`; nullopt when the file ends before it.
  std::optional<uint32_t> u32(uint64_t offset);

 private:
  std::string_view fill(uint64_t offset, size_t want, size_t length);

  std::unique_ptr<platform::ReadableFile> file_;
  uint64_t size_ = 0;
  std::string error_;
  std::vector<char> buf_;
  uint64_t buf_offset_ = 0;
  size_t buf_len_ = 0;
  size_t window_;
};

// A row whose unread tail is at least this long is read alone instead of with the rows after it.
constexpr uint64_t ISI_ROW_TAIL_SKIP_BYTES = 8u << 10;

// Decodes the rows of one raster in order. next() fills `row()` with the next decoded row and
// returns false once the rows end (all read, or a row that starts at or past the end of the file).
class RasterRowReader {
 public:
  // `window_bytes`: how much of the file one read takes (at least a row's stored bytes).
  RasterRowReader(platform::FileSystem& files, const fs::path& path, const RasterLayout& layout, size_t window_bytes = 4u << 20);
  bool ok() const { return file_.ok(); }
  const std::string& error() const { return file_.error(); }
  uint64_t file_size() const { return file_.size(); }
  std::optional<uint32_t> table_entry(int64_t index) { return table_.u32(layout_.raster_start + ISI_ROW_ENTRY_BYTES * static_cast<uint64_t>(index)); }
  // Decodes only the first `bytes` of each row (the planes a caller looks at); all by default.
  void limit_decoded_bytes(uint64_t bytes) { limit_ = bytes; }
  bool next();
  // The next row as stored, without decoding it: the raw row when uncompressed, else the bytes its
  // PackBits stream may take (clipped to the file). nullopt once the rows end, as for next(). The
  // view stays valid until the next call.
  std::optional<std::string_view> next_stored();
  // The number of bytes a row decodes to (only the first limit bytes when limited).
  uint64_t decoded_row_bytes() const { return std::min(layout_.row_bytes(), limit_); }
  // Where row `r` starts in the file (nullopt when its table entry lies past the end of the file).
  std::optional<uint64_t> row_start(int64_t r);
  // Makes the next call of next() decode row `r`.
  void seek(int64_t r) { index_ = r; }
  // The number of rows next() will give from row 0 on: rows up to the first one that starts at or
  // past the end of the file.
  int64_t readable_rows();
  // The decoded row (only its first limit bytes when limited).
  const std::vector<uint8_t>& row() const { return row_; }
  int64_t row_index() const { return index_ - 1; }

 private:
  RasterLayout layout_;
  WindowedFile file_;
  WindowedFile table_;
  std::vector<uint8_t> row_;
  int64_t index_ = 0;
  uint64_t limit_ = UINT64_MAX;
};

}  // namespace tollmark::isi
