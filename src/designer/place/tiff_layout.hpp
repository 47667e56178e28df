#pragma once
// Our own reader of a TIFF's first image directory, and the piece layout: whether the image can be
// read tile by tile or strip by strip straight from the file (8-bit grey, grey and alpha, RGB, RGBA
// or CMYK, uncompressed or PackBits, chunky, no predictor) and, if so, its pieces. Reads tags only,
// never image data. Pure code on a byte source; safe from any thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::designer {

// A tag value that is no whole number, a tile width of 0, or a directory that cannot be read.
class TiffFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes at an offset of a file or a buffer; fewer (or none) where the data ends.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::string read(uint64_t offset, size_t count) = 0;
  virtual uint64_t size() = 0;
};

class MemoryBytes : public ByteSource {
 public:
  explicit MemoryBytes(std::string_view data) : data_(data) {}
  std::string read(uint64_t offset, size_t count) override;
  uint64_t size() override { return data_.size(); }

 private:
  std::string_view data_;
};

// A file read through `files`. Throws std::filesystem::filesystem_error when the file cannot be
// opened, std::system_error when a read fails.
class FileBytes : public ByteSource {
 public:
  FileBytes(platform::FileSystem& files, const std::filesystem::path& path);
  std::string read(uint64_t offset, size_t count) override;
  uint64_t size() override { return size_; }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  uint64_t size_ = 0;
};

// The first image directory: each tag's type, count and the bytes of its values.
class TiffDirectory {
 public:
  // Reads the header and the first directory; TiffFormatError when they cannot be read.
  explicit TiffDirectory(ByteSource& src);

  bool has(uint16_t tag) const { return entries_.count(tag) > 0; }
  // Integer values of a tag (a tag holding one value is a list of one); `fallback` when missing.
  // TiffFormatError for values that are no whole numbers or cannot be read.
  std::vector<int64_t> ints(uint16_t tag, std::vector<int64_t> fallback = {}) const;
  int64_t int_or(uint16_t tag, int64_t fallback) const;
  // The raw bytes of a tag's values (an ICC profile); "" when missing.
  std::string bytes(uint16_t tag) const;

  int64_t width() const { return int_or(256, 0); }
  int64_t height() const { return int_or(257, 0); }
  // The image mode of the stored samples: "L", "LA", "RGB", "RGBA", "CMYK", or another name
  // ("RGBa", "CMYKA", "?") for what cannot be streamed; `extra_skipped` tells whether each pixel
  // stores one more sample of unspecified meaning that reading skips.
  std::string mode(bool* extra_skipped = nullptr) const;

 private:
  struct Entry {
    uint16_t type = 0;
    uint64_t count = 0;
    std::string data;  // count values of the type, in the file's byte order
  };
  uint16_t u16(const char* p) const;
  uint32_t u32(const char* p) const;

  bool little_ = true;
  std::map<uint16_t, Entry> entries_;
};

struct TiffPiece {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the part of the image it covers, cut to the image
  std::string codec;                        // "raw" or "packbits"
  int stored_samples = 0;                   // samples per stored pixel
  int samples = 0;                          // samples delivered per pixel (one extra sample skipped)
  uint64_t offset = 0, count = 0;           // the stored bytes in the file
  int64_t dw = 0, dh = 0;                   // the size the stored bytes decode to
};

// Image mode of a stream mode name and its channel count; 0 for other names.
int stream_mode_channels(std::string_view mode);

// The pieces of the image, in the order of the offset list; nullopt when it cannot be read in
// pieces. TiffFormatError for tag values that are no whole numbers and a tile width of 0.
std::optional<std::vector<TiffPiece>> tiff_pieces(const TiffDirectory& dir);

// Decodes one piece's stored bytes into dw x dh pixels of `samples` channels; what the stored
// bytes do not cover (a short piece) stays 0.
void decode_piece(const TiffPiece& piece, std::string_view stored, std::vector<uint8_t>& out);

}  // namespace tollmark::designer
