#include "isi/isi_raster.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "isi/isi_packbits.hpp"

namespace tollmark::isi {

RasterLayout raster_layout(int64_t hdots, int64_t vdots, int64_t preview_size, size_t planes, bool uncompressed) {
  RasterLayout l;
  l.raster_start = ISI_PREVIEW_OFFSET + static_cast<uint64_t>(std::max<int64_t>(preview_size, 0));
  l.vdots = std::max<int64_t>(vdots, 0);
  l.plane_bytes = hdots > 0 ? (static_cast<uint64_t>(hdots) * 2 + 7) / 8 : 0;
  l.planes = planes;
  l.uncompressed = uncompressed;
  return l;
}

WindowedFile::WindowedFile(platform::FileSystem& files, const fs::path& path, size_t window_bytes) : window_(window_bytes) {
  std::unique_ptr<platform::ReadableFile> file;
  if (const std::error_code ec = files.open_for_reading(path, file)) {
    error_ = ec.message();
    return;
  }
  // The length as the file is now; a file still being written reads as far as it was then.
  platform::FileStatus st;
  if (const std::error_code ec = files.status(path, st)) {
    error_ = ec.message();
    return;
  }
  size_ = st.size;
  file_ = std::move(file);
}

WindowedFile::WindowedFile(std::unique_ptr<platform::ReadableFile> file, uint64_t size, size_t window_bytes)
    : file_(std::move(file)), size_(size), window_(window_bytes) {}

std::string_view WindowedFile::span(uint64_t offset, size_t length) {
  if (!file_ || offset >= size_) return {};
  length = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
  if (offset >= buf_offset_ && offset + length <= buf_offset_ + buf_len_)
    return {buf_.data() + (offset - buf_offset_), length};
  return fill(offset, std::max(window_, length), length);
}

std::string_view WindowedFile::span_only(uint64_t offset, size_t length) {
  if (!file_ || offset >= size_) return {};
  length = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
  if (offset >= buf_offset_ && offset + length <= buf_offset_ + buf_len_)
    return {buf_.data() + (offset - buf_offset_), length};
  return fill(offset, length, length);
}

std::string_view WindowedFile::fill(uint64_t offset, size_t want, size_t length) {
  want = static_cast<size_t>(std::min<uint64_t>(want, size_ - offset));
  if (buf_.size() < want) buf_.resize(want);
  size_t got = 0;
  if (const std::error_code ec = file_->read(buf_.data(), want, offset, got)) {
    error_ = ec.message();
    buf_len_ = 0;
    return {};
  }
  buf_offset_ = offset;
  buf_len_ = got;
  return {buf_.data(), std::min(length, got)};
}

std::optional<uint32_t> WindowedFile::u32(uint64_t offset) {
  auto s = span(offset, 4);
  if (s.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

RasterRowReader::RasterRowReader(platform::FileSystem& files, const fs::path& path, const RasterLayout& layout, size_t window_bytes)
    : layout_(layout), file_(files, path, window_bytes), table_(files, path, 1u << 20) {}

std::optional<uint64_t> RasterRowReader::row_start(int64_t r) {
  if (layout_.uncompressed) return layout_.raster_start + layout_.row_bytes() * static_cast<uint64_t>(r);
  if (r == 0) return layout_.table_end();
  auto entry = table_entry(r - 1);
  if (!entry) return std::nullopt;
  return *entry;
}

int64_t RasterRowReader::readable_rows() {
  if (!file_.ok()) return 0;
  const uint64_t size = file_.size();
  if (layout_.uncompressed) {
    const uint64_t len = layout_.row_bytes();
    if (layout_.raster_start >= size) return 0;
    if (!len) return layout_.vdots;
    const uint64_t rows = (size - layout_.raster_start + len - 1) / len;
    return static_cast<int64_t>(std::min<uint64_t>(rows, static_cast<uint64_t>(layout_.vdots)));
  }
  for (int64_t r = 0; r < layout_.vdots; ++r) {
    auto start = row_start(r);
    if (!start || *start >= size) return r;
  }
  return layout_.vdots;
}

std::optional<std::string_view> RasterRowReader::next_stored() {
  if (!file_.ok() || index_ >= layout_.vdots) return std::nullopt;
  const uint64_t len = decoded_row_bytes();
  auto row_at = row_start(index_);
  if (!row_at || *row_at >= file_.size()) return std::nullopt;
  const uint64_t start = *row_at;
  // Where the row's stored bytes end, when known: the next row's start.
  std::optional<uint64_t> end;
  if (layout_.uncompressed)
    end = start + layout_.row_bytes();
  else if (auto entry = table_entry(index_); entry && *entry > start)
    end = *entry;
  ++index_;
  // A PackBits stream of n bytes never takes more than n + n / 128 + 1 input bytes (no-op
  // headers aside), so that window suffices and keeps memory bounded whatever the table says.
  const uint64_t want = layout_.uncompressed ? len : len + len / 64 + 16;
  // Rows of which only the first planes are looked at are read alone, leaving their tails unread.
  if (end && *end >= start + want + ISI_ROW_TAIL_SKIP_BYTES) return file_.span_only(start, static_cast<size_t>(want));
  return file_.span(start, static_cast<size_t>(want));
}

bool RasterRowReader::next() {
  const auto stored = next_stored();
  if (!stored) return false;
  const size_t len = static_cast<size_t>(decoded_row_bytes());
  row_.resize(len);  // callers check the length against ISI_MAX_ROW_BYTES first
  if (layout_.uncompressed) {
    if (!stored->empty()) std::memcpy(row_.data(), stored->data(), stored->size());  // an empty row has no buffer to copy into
    std::fill(row_.begin() + static_cast<std::ptrdiff_t>(stored->size()), row_.end(), 0);
    return true;
  }
  decode_packbits(*stored, 0, row_.data(), len);
  return true;
}

}  // namespace tollmark::isi
