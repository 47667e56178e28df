/*
 * Turns sampled rows of a raster with 2-bit dots, stored plane after plane, into one small grey
 * image per plane. decode_planes first checks the header's numbers against the file size, then
 * settles the output size, and only then allocates images and reads rows. For a sampled row it
 * finds the start, fills one shared row buffer, by plain copy or through unpack_row, and hands the
 * slices to reduce_plane_row. Column spans and row numbers depend only on the sizes, so they are
 * worked out once before the loop.
 */
#include "preview/ripped/plane_decoder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "isi/isi_header.hpp"
#include "isi/isi_packbits.hpp"
#include "isi/isi_raster.hpp"

namespace tollmark::preview {

namespace {

constexpr uint64_t PREVIEW_OFFSET = isi::ISI_PREVIEW_OFFSET;

class ReadOnlyFile {
 public:
  // The size is taken once, here; the later bounds checks compare against this value and not
  // against the file's current length.
  ReadOnlyFile(platform::FileSystem& files, const std::filesystem::path& path) {
    if (const std::error_code ec = files.open_for_reading(path, file_)) throw std::system_error(ec, "cannot open " + path.string());
    platform::FileStatus st;
    if (const std::error_code ec = files.status(path, st)) throw std::system_error(ec, "cannot examine " + path.string());
    size_ = st.size;
  }
  uint64_t size() const { return size_; }
  // Up to `length` bytes at `offset`, fewer where the file ends.
  std::string read(uint64_t offset, uint64_t length) const {
    // Has to come before the subtraction below, which would wrap for an offset past the end. With
    // a size of 100, offset 90 and length 20 give 10 bytes.
    if (offset >= size_) return {};
    length = std::min(length, size_ - offset);
    std::string out(length, '\0');
    size_t got = 0;
    if (const std::error_code ec = file_->read(out.data(), length, offset, got))
      throw std::system_error(ec, "cannot read the ripped file");
    out.resize(got);
    return out;
  }
  // Little-endian, put together byte by byte so that the host's byte order does not matter. A
  // value cut off by the end of the file comes back as 0, which decode_planes treats as a missing
  // table when it is the first entry.
  uint32_t u32(uint64_t offset) const {
    std::string b = read(offset, 4);
    if (b.size() < 4) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }

 private:
  std::unique_ptr<platform::ReadableFile> file_;
  uint64_t size_ = 0;
};

// Unpacks one PackBits row starting at `start`, reading only as much of the file as the stream
// needs: a window of about twice the row, grown while the stream runs to the window's end. A
// well-formed row never needs more than row_bytes + row_bytes / 128 + 1 bytes; a stream padded
// with no-op headers beyond eight times that is cut there (the rest of the row stays blank), so a
// damaged file cannot make every sampled row read the whole file.
void unpack_row(const ReadOnlyFile& file, uint64_t start, uint8_t* out, uint64_t row_bytes) {
  // For row_bytes = 1000 the cap is 8 * 1008 + 4096 = 12160, and the windows tried are 3024, 6048,
  // 12096 and 12160.
  const uint64_t cap = 8 * (row_bytes + row_bytes / 128 + 1) + 4096;
  uint64_t window = std::min<uint64_t>(2 * row_bytes + 1024, cap);
  for (;;) {
    std::string data = file.read(start, window);
    size_t end = isi::decode_packbits(data, 0, out, row_bytes);
    // Done when the decoder stopped inside the window, the file has no more bytes, or the cap is
    // reached. Otherwise the row is unpacked again from its start, so no decoder state has to
    // survive between passes.
    if (end < data.size() || start + data.size() >= file.size() || window >= cap) return;
    window = std::min(window * 2, cap);
  }
}

}  // namespace

// Spreads out_h samples evenly from row 0 to row vdots - 1: 101 rows sampled 5 times give 0, 25,
// 50, 75, 100. The division by out_h - 1 is why a single row is answered beforehand.
std::vector<int64_t> sampled_rows(int64_t vdots, int64_t out_h) {
  std::vector<int64_t> rows;
  if (out_h <= 1) return {0};
  rows.reserve(static_cast<size_t>(out_h));
  for (int64_t i = 0; i < out_h; ++i)
    rows.push_back(static_cast<int64_t>(
        std::nearbyint(static_cast<double>(i) * static_cast<double>(vdots - 1) / static_cast<double>(out_h - 1))));
  return rows;
}

namespace {

// Inked dots (non-zero 2-bit levels) among the four of a byte.
constexpr std::array<uint8_t, 256> INKED_IN_BYTE = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[static_cast<size_t>(b)] = static_cast<uint8_t>(((b >> 6) & 3 ? 1 : 0) + ((b >> 4) & 3 ? 1 : 0) +
                                                     ((b >> 2) & 3 ? 1 : 0) + (b & 3 ? 1 : 0));
  return t;
}();

// Dot 0 sits in the top two bits of a byte. Dot 5 is in segment[1], shifted down by 4.
inline bool dot_inked(const uint8_t* segment, int64_t j) { return (segment[j >> 2] >> (6 - 2 * (j & 3))) & 3u; }

}  // namespace

// Ten dots over 4 pixels have a scale of 2.5 and give [0,2), [2,5), [5,7), [7,10): neighbours meet
// without gap or overlap. Needs hdots and out_w of at least 1.
std::vector<DotSpan> dot_spans(int64_t hdots, int out_w) {
  std::vector<DotSpan> spans(static_cast<size_t>(out_w));
  const double scale = static_cast<double>(hdots) / out_w;
  for (int i = 0; i < out_w; ++i) {
    // dots j with i*scale <= j + 0.5 < (i+1)*scale
    int64_t lo = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(i * scale - 0.5)), 0, hdots);
    int64_t hi = std::clamp<int64_t>(static_cast<int64_t>(std::ceil((i + 1) * scale - 0.5)), 0, hdots);
    // With 2 dots over 4 pixels, pixel 2 would get [1,1); its centre 2.5 * 0.5 = 1.25 picks dot 1
    // instead. No span is ever empty, which reduce_plane_row relies on when it divides by the
    // length.
    if (hi <= lo) {  // wider than the raster: the dot under the pixel's centre
      lo = std::clamp<int64_t>(static_cast<int64_t>((i + 0.5) * scale), 0, hdots - 1);
      hi = lo + 1;
    }
    spans[static_cast<size_t>(i)] = {lo, hi};
  }
  return spans;
}

void reduce_plane_row(const uint8_t* segment, int64_t hdots, const std::vector<DotSpan>& spans, uint8_t* out,
                      std::vector<uint32_t>& prefix) {
  // prefix[k] = inked dots among the first k whole bytes (4k dots)
  const int64_t bytes = (hdots + 3) / 4;
  // The caller's vector is reused from row to row, which saves an allocation per plane row.
  prefix.resize(static_cast<size_t>(bytes) + 1);
  prefix[0] = 0;
  for (int64_t k = 0; k < bytes; ++k)
    prefix[static_cast<size_t>(k) + 1] = prefix[static_cast<size_t>(k)] + INKED_IN_BYTE[segment[k]];
  // Takes whole bytes from the prefix sums and walks at most three more dots: for j = 10 it is
  // prefix[2] plus dots 8 and 9. Padding bits after the last dot are therefore not counted,
  // although the last prefix entry includes them.
  auto inked_before = [&](int64_t j) -> uint32_t {  // inked dots among dots [0, j)
    uint32_t n = prefix[static_cast<size_t>(j >> 2)];
    for (int64_t d = j & ~int64_t{3}; d < j; ++d) n += dot_inked(segment, d) ? 1u : 0u;
    return n;
  };
  uint32_t before = inked_before(spans.empty() ? 0 : spans[0].lo);
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto [lo, hi] = spans[i];
    // Adjoining spans reuse the previous count. Spans of a preview wider than the raster can
    // repeat a dot, and then the start has to be counted afresh.
    if (i > 0 && lo != spans[i - 1].hi) before = inked_before(lo);
    const uint32_t after = inked_before(hi);
    const uint64_t n = static_cast<uint64_t>(hi - lo), inked = after - before;
    // One inked dot of two gives (510 + 2) / 4 = 128.
    out[i] = static_cast<uint8_t>((2 * 255 * inked + n) / (2 * n));  // mean, halves up
    before = after;
  }
}

DecodedPlanes decode_planes(platform::FileSystem& files, const std::filesystem::path& isi_path, const RasterFacts& facts,
                            const std::vector<std::string>& planes, int height) {
  ReadOnlyFile file(files, isi_path);
  const int64_t hdots = facts.hdots, vdots = facts.vdots;
  if (hdots <= 0 || vdots <= 0 || planes.empty()) throw InvalidIsiData("ISI header has no raster size or colormap");
  const uint64_t preview_size = facts.preview_size > 0 ? static_cast<uint64_t>(facts.preview_size) : 0;
  // Four dots to a byte, rounded up so that each plane starts on a byte boundary: 10 dots take 3
  // bytes.
  const uint64_t plane_bytes = (2 * static_cast<uint64_t>(hdots) + 7) / 8;
  const uint64_t row_bytes = plane_bytes * planes.size();
  if (row_bytes > isi::ISI_MAX_ROW_BYTES) throw InvalidIsiData("ISI raster rows are too long to show");
  const uint64_t body = PREVIEW_OFFSET + preview_size;
  // A row table longer than the file cannot fit (and must not overflow the arithmetic).
  const bool table_fits = static_cast<uint64_t>(vdots) <= file.size() / 8;
  const uint64_t table_end = table_fits ? body + 8 * static_cast<uint64_t>(vdots) : UINT64_MAX;
  std::string comp = facts.compression;
  std::transform(comp.begin(), comp.end(), comp.begin(), [](unsigned char c) { return std::toupper(c); });
  const bool uncompressed = comp == "NONE";
  if (uncompressed) {
    const uint64_t rows = static_cast<uint64_t>(vdots);
    // Dividing first keeps rows * row_bytes from overflowing in the second test, which is not
    // evaluated when the first one holds.
    if (rows > (UINT64_MAX - body) / row_bytes || body + rows * row_bytes > file.size())
      throw InvalidIsiData("uncompressed ISI is shorter than its rows");
  } else if (!table_fits || table_end > file.size() || file.u32(body) == 0) {
    throw InvalidIsiData("PACKBITS ISI has no usable row offset table");
  }

  const int64_t out_h = std::min<int64_t>(std::max(height, 1), vdots);
  // Resolutions turn dots into physical size: 7200 dots at 720 dpi and 3600 rows at 360 dpi are
  // both 10 inches, so 700 output rows get 700 columns and not 1400.
  const double hdpi = facts.hdpi > 0 ? facts.hdpi : 1.0, vdpi = facts.vdpi > 0 ? facts.vdpi : 1.0;
  const double physical_w = static_cast<double>(hdots) / hdpi, physical_h = static_cast<double>(vdots) / vdpi;
  const double want_w = std::nearbyint(static_cast<double>(out_h) * physical_w / physical_h);
  // Clamped while still a double, because converting a value beyond the range of int is undefined.
  const int out_w = static_cast<int>(std::clamp(want_w, 1.0, static_cast<double>(MAX_PREVIEW_WIDTH)));

  // Checked before any image is allocated. At 16000 x 700 pixels, 23 planes still fit in the 256
  // MiB.
  if (static_cast<uint64_t>(out_w) * static_cast<uint64_t>(out_h) * planes.size() > MAX_PREVIEW_BYTES)
    throw InvalidIsiData("ISI raster is too large to show");

  DecodedPlanes result;
  std::vector<char> inked(planes.size(), 0);
  result.images.reserve(planes.size());
  for (const auto& name : planes) result.images.emplace_back(name, Image(out_w, static_cast<int>(out_h), 1));

  std::vector<uint8_t> row(row_bytes);
  std::vector<uint32_t> scratch;
  const auto spans = dot_spans(hdots, out_w);
  const auto rows = sampled_rows(vdots, out_h);
  for (size_t y = 0; y < rows.size(); ++y) {
    const int64_t r = rows[y];
    if (uncompressed) {
      std::string data = file.read(body + static_cast<uint64_t>(r) * row_bytes, row_bytes);
      // The buffer still holds the previous row, and the read may return fewer bytes than asked
      // for; clearing first makes the part not read blank.
      std::memset(row.data(), 0, row_bytes);
      std::memcpy(row.data(), data.data(), data.size());
    } else {
      // Row 0 follows the table directly and has no entry of its own; entry r - 1 gives the start
      // of row r. Entries are 8 bytes apart and the first four are read, so row 3 looks at body +
      // 16.
      const uint64_t start = r == 0 ? table_end : file.u32(body + 8 * static_cast<uint64_t>(r - 1));
      if (start < file.size())
        unpack_row(file, start, row.data(), row_bytes);
      else
        std::memset(row.data(), 0, row_bytes);
    }
    for (size_t p = 0; p < planes.size(); ++p) {
      const uint8_t* seg = row.data() + p * plane_bytes;
      uint8_t* out = result.images[p].second.row(static_cast<int>(y));
      if (std::all_of(seg, seg + plane_bytes, [](uint8_t b) { return b == 0; })) continue;  // stays blank
      // A single sampled row with a non-zero byte keeps the plane off the empty list.
      inked[p] = 1;
      reduce_plane_row(seg, hdots, spans, out, scratch);
    }
  }
  for (size_t p = 0; p < planes.size(); ++p)
    if (!inked[p]) result.empty.push_back(planes[p]);
  return result;
}

}  // namespace tollmark::preview
