/*
 * Parses a TIFF's first directory into a map of tags, then turns those tags into a list of pieces
 * that can be fetched and decoded one at a time. A ByteSource supplies the bytes, and the
 * TiffDirectory constructor is the one place here that reads from it; afterwards the directory
 * answers from its own copies. tiff_pieces returns nullopt for a layout it does not handle and
 * throws for malformed tag values. The caller reads each piece's offset and count itself and
 * passes those bytes to decode_piece.
 */
#include "designer/place/tiff_layout.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tollmark::designer {

namespace {

// Bytes per value of the TIFF field types; 0 for unknown types.
size_t type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                    // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;          // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}

constexpr uint16_t TAG_COMPRESSION = 259, TAG_BITS = 258, TAG_PHOTOMETRIC = 262, TAG_EXTRA = 338,
                   TAG_PLANAR = 284, TAG_PREDICTOR = 317, TAG_FILL_ORDER = 266, TAG_SAMPLES = 277,
                   TAG_ROWS_PER_STRIP = 278, TAG_STRIP_OFFSETS = 273, TAG_STRIP_COUNTS = 279, TAG_TILE_WIDTH = 322,
                   TAG_TILE_LENGTH = 323, TAG_TILE_OFFSETS = 324, TAG_TILE_COUNTS = 325;
// Bounds the rows a single piece may decode to; tiff_pieces returns nullopt for an image with
// taller strips or tiles.
constexpr int64_t MAX_STORED_HEIGHT = 2048;

}  // namespace

std::string MemoryBytes::read(uint64_t offset, size_t count) {
  // substr cuts a count that runs past the end, but throws for an offset past it, so that case is
  // answered first.
  if (offset >= data_.size()) return {};
  return std::string(data_.substr(offset, count));
}

FileBytes::FileBytes(platform::FileSystem& files, const std::filesystem::path& path) {
  platform::FileStatus st;
  std::error_code ec = files.open_for_reading(path, file_);
  if (!ec) ec = files.status(path, st);
  if (ec) throw std::filesystem::filesystem_error("cannot open", path, ec);
  size_ = st.size;
}

std::string FileBytes::read(uint64_t offset, size_t count) {
  if (offset >= size_) return {};
  // The count is cut before the buffer is allocated, so a request never allocates more than the
  // file held when it was opened. If the file has shrunk since, done can be smaller and the result
  // is shortened to it.
  count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
  std::string out(count, '\0');
  size_t done = 0;
  if (const std::error_code ec = file_->read(out.data(), count, offset, done))
    throw std::system_error(ec, "cannot read the image file");
  out.resize(done);
  return out;
}

uint16_t TiffDirectory::u16(const char* p) const {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return little_ ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t TiffDirectory::u32(const char* p) const {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return little_ ? (uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24))
                 : ((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]));
}

TiffDirectory::TiffDirectory(ByteSource& src) {
  const std::string head = src.read(0, 8);
  if (head.size() < 8) throw TiffFormatError("not a TIFF file");
  // The length is given because the mark contains a zero byte, which would otherwise end the
  // literal. The mark also sets little_, which u16 and u32 depend on, so it must be read before
  // any number.
  if (head.compare(0, 4, std::string("II*\0", 4)) == 0) {
    little_ = true;
  } else if (head.compare(0, 4, std::string("MM\0*", 4)) == 0) {
    little_ = false;
  } else {
    throw TiffFormatError("not a TIFF file");
  }
  const uint64_t ifd = u32(head.data() + 4);
  const std::string count_bytes = src.read(ifd, 2);
  if (count_bytes.size() < 2) throw TiffFormatError("the image directory lies outside the file");
  const uint16_t n = u16(count_bytes.data());
  // An entry takes 12 bytes: tag (2), type (2), count (4), then 4 bytes holding either the values
  // or their offset. Ten entries make a table of 120 bytes. The link to a next directory, which
  // follows the table, is not read.
  const std::string table = src.read(ifd + 2, static_cast<size_t>(n) * 12);
  if (table.size() < static_cast<size_t>(n) * 12) throw TiffFormatError("the image directory is cut short");
  for (uint16_t i = 0; i < n; ++i) {
    const char* e = table.data() + static_cast<size_t>(i) * 12;
    Entry entry;
    const uint16_t tag = u16(e);
    entry.type = u16(e + 2);
    entry.count = u32(e + 4);
    const size_t unit = type_size(entry.type);
    if (unit == 0) continue;  // a type this reader does not know: as if the tag were missing
    // count is held in 64 bits, so a 32-bit count times at most 8 cannot overflow.
    const uint64_t total = entry.count * unit;
    // Values of up to 4 bytes sit in the entry itself, from its first byte in either byte order.
    // Two SHORTs (4 bytes) are stored inline, while three (6 bytes) are found through an offset.
    if (total <= 4) {
      entry.data.assign(e + 8, static_cast<size_t>(total));
    } else {
      // Values beyond the end of the file are never allocated for.
      const uint64_t at = u32(e + 8);
      // Comparing total with what is left after the offset avoids a sum; the first test keeps that
      // subtraction from going below zero.
      if (at >= src.size() || total > src.size() - at) {
        entry.data.clear();
        entry.count = 0;
        entry.type = 0xFFFF;  // marks values that cannot be read
      } else {
        entry.data = src.read(at, static_cast<size_t>(total));
        if (entry.data.size() < total) entry.type = 0xFFFF;
      }
    }
    entries_.emplace(tag, std::move(entry));  // the first of repeated tags counts
  }
}

// The fallback applies only to a missing tag; a tag with a count of 0 gives an empty list, which
// int_or then replaces with its own fallback. Text and floating-point types throw as soon as they
// hold a value.
std::vector<int64_t> TiffDirectory::ints(uint16_t tag, std::vector<int64_t> fallback) const {
  auto it = entries_.find(tag);
  if (it == entries_.end()) return fallback;
  const Entry& e = it->second;
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(e.count));
  const char* p = e.data.data();
  for (uint64_t i = 0; i < e.count; ++i) {
    switch (e.type) {
      case 1: case 7: out.push_back(static_cast<uint8_t>(p[i])); break;
      case 6: out.push_back(static_cast<int8_t>(p[i])); break;
      case 3: out.push_back(u16(p + 2 * i)); break;
      case 8: out.push_back(static_cast<int16_t>(u16(p + 2 * i))); break;
      case 4: case 13: out.push_back(u32(p + 4 * i)); break;
      case 9: out.push_back(static_cast<int32_t>(u32(p + 4 * i))); break;
      case 5: case 10: {
        const int64_t num = e.type == 5 ? int64_t(u32(p + 8 * i)) : int64_t(int32_t(u32(p + 8 * i)));
        const int64_t den = e.type == 5 ? int64_t(u32(p + 8 * i + 4)) : int64_t(int32_t(u32(p + 8 * i + 4)));
        // A fraction is accepted only when it divides evenly: 600/2 gives 300, 5/2 throws. The
        // zero test must come first, since the remainder by 0 is undefined.
        if (den == 0 || num % den != 0) throw TiffFormatError("TIFF tag " + std::to_string(tag) + " is not a whole number");
        out.push_back(num / den);
        break;
      }
      default:
        throw TiffFormatError("TIFF tag " + std::to_string(tag) + " is not a whole number");
    }
  }
  return out;
}

int64_t TiffDirectory::int_or(uint16_t tag, int64_t fallback) const {
  auto v = ints(tag);
  return v.empty() ? fallback : v.front();
}

std::string TiffDirectory::bytes(uint16_t tag) const {
  auto it = entries_.find(tag);
  if (it == entries_.end() || it->second.type == 0xFFFF) return {};
  return it->second.data;
}

// Builds the name from the photometric value and the sample count. With photometric 2 and four
// samples, an extra sample of type 2 gives "RGBA", type 1 gives "RGBa", and type 0 gives "RGB"
// with extra_skipped set.
std::string TiffDirectory::mode(bool* extra_skipped) const {
  if (extra_skipped) *extra_skipped = false;
  const int64_t phot = int_or(TAG_PHOTOMETRIC, -1);
  const int64_t spp = int_or(TAG_SAMPLES, 1);
  const auto extra = ints(TAG_EXTRA);
  const int64_t first_extra = extra.empty() ? -1 : extra.front();
  auto with_extra = [&](const std::string& base, int64_t base_samples) -> std::string {
    // With no sample beyond the base ones the extra-samples tag is not looked at here; tiff_pieces
    // checks it separately.
    if (spp == base_samples) return base;
    if (spp != base_samples + 1 || extra.size() != 1) return "?";
    if (first_extra == 2) return base == "L" ? "LA" : base + "A";
    if (first_extra == 1) return base == "L" ? "La" : base + "a";
    if (first_extra == 0) {
      if (extra_skipped) *extra_skipped = true;
      return base;
    }
    return "?";
  };
  if (phot == 0 || phot == 1) return with_extra("L", 1);
  if (phot == 2) return with_extra("RGB", 3);
  if (phot == 5) return with_extra("CMYK", 4);
  return "?";
}

// Premultiplied names such as "RGBa" and "La" give 0, as does "CMYKA", and that is how tiff_pieces
// turns them away.
int stream_mode_channels(std::string_view mode) {
  if (mode == "L") return 1;
  if (mode == "LA") return 2;
  if (mode == "RGB") return 3;
  if (mode == "RGBA" || mode == "CMYK") return 4;
  return 0;
}

std::optional<std::vector<TiffPiece>> tiff_pieces(const TiffDirectory& dir) {
  const int64_t compression = dir.int_or(TAG_COMPRESSION, 1);
  const auto bits = dir.ints(TAG_BITS, {8});
  const int64_t photometric = dir.int_or(TAG_PHOTOMETRIC, -1);
  const auto extra = dir.ints(TAG_EXTRA);
  const int64_t planar = dir.int_or(TAG_PLANAR, 1);
  const int64_t predictor = dir.int_or(TAG_PREDICTOR, 1);
  const int64_t fill_order = dir.int_or(TAG_FILL_ORDER, 1);

  std::string codec;
  if (compression == 1) codec = "raw";
  else if (compression == 32773) codec = "packbits";
  else return std::nullopt;
  if (!std::all_of(bits.begin(), bits.end(), [](int64_t b) { return b == 8; })) return std::nullopt;
  if (planar != 1 || predictor != 1 || fill_order != 1) return std::nullopt;
  bool skip = false;
  const std::string mode = dir.mode(&skip);
  const int channels = stream_mode_channels(mode);
  if (channels == 0) return std::nullopt;
  if (!(extra.empty() || (extra.size() == 1 && (extra[0] == 0 || extra[0] == 2)))) return std::nullopt;
  // Photometric 0 also has mode "L", but there 0 means white. decode_piece copies samples
  // unchanged, so only photometric 1 may pass as grey.
  const bool pair_ok = (photometric == 1 && (mode == "L" || mode == "LA")) ||
                       (photometric == 2 && (mode == "RGB" || mode == "RGBA")) || (photometric == 5 && mode == "CMYK");
  if (!pair_ok) return std::nullopt;

  const int64_t w = dir.width(), h = dir.height();
  if (w <= 0 || h <= 0) return std::nullopt;
  std::vector<int64_t> offsets, counts;
  int64_t pw = 0, ph = 0, across = 1;
  bool tiled = dir.has(TAG_TILE_WIDTH) && dir.has(TAG_TILE_LENGTH);
  if (tiled) {
    pw = dir.int_or(TAG_TILE_WIDTH, 0);
    ph = dir.int_or(TAG_TILE_LENGTH, 0);
    if (pw <= 0) throw TiffFormatError("TIFF tile width of 0");
    offsets = dir.ints(TAG_TILE_OFFSETS);
    counts = dir.ints(TAG_TILE_COUNTS);
    // Rounds up so that a partly filled last column counts: a width of 1000 with tiles of 256
    // gives 1255 / 256 = 4 tiles across.
    across = (w + pw - 1) / pw;
  } else {
    pw = w;
    // Files often give a huge row count to mean a single strip; cutting it to h makes that strip
    // exactly the image's height.
    ph = std::min(dir.int_or(TAG_ROWS_PER_STRIP, h), h);
    offsets = dir.ints(TAG_STRIP_OFFSETS);
    counts = dir.ints(TAG_STRIP_COUNTS);
  }
  if (offsets.empty() || offsets.size() != counts.size()) return std::nullopt;
  if (ph > MAX_STORED_HEIGHT || ph <= 0) return std::nullopt;

  std::vector<TiffPiece> pieces;
  for (size_t i = 0; i < offsets.size(); ++i) {
    // Tiles run left to right, then down. With 4 across and tiles of 256 x 256, index 5 starts at
    // x 256, y 256. Strips always start at x 0.
    const int64_t x0 = tiled ? static_cast<int64_t>(i % static_cast<size_t>(across)) * pw : 0;
    const int64_t y0 = tiled ? static_cast<int64_t>(i / static_cast<size_t>(across)) * ph : static_cast<int64_t>(i) * ph;
    // List entries that start beyond the image are dropped, so there can be fewer pieces than
    // offsets.
    if (y0 >= h || x0 >= w) continue;
    // Signed field types can yield negative numbers, which would turn into huge values in the
    // unsigned fields below.
    if (offsets[i] < 0 || counts[i] < 0) continue;
    TiffPiece p;
    p.x0 = x0;
    p.y0 = y0;
    p.x1 = std::min(w, x0 + pw);
    p.y1 = std::min(h, y0 + ph);
    p.codec = codec;
    p.samples = channels;
    p.stored_samples = channels + (skip ? 1 : 0);
    p.offset = static_cast<uint64_t>(offsets[i]);
    p.count = static_cast<uint64_t>(counts[i]);
    p.dw = pw;
    // The last strip stores only the rows that remain: with h 1000 and 300 rows per strip, the
    // fourth starts at 900 and has dh 100. Tiles narrower or wider than the image are padded, so
    // they keep their full height. A tile exactly as wide as the image can be cut like a strip,
    // because its needed rows come first.
    p.dh = pw == w ? std::min(ph, h - y0) : ph;
    pieces.push_back(std::move(p));
  }
  return pieces;
}

void decode_piece(const TiffPiece& piece, std::string_view stored, std::vector<uint8_t>& out) {
  const size_t pixels = static_cast<size_t>(piece.dw) * static_cast<size_t>(piece.dh);
  // Zeroing everything first is what leaves the pixels a short piece does not reach at 0.
  out.assign(pixels * static_cast<size_t>(piece.samples), 0);
  const size_t stored_size = pixels * static_cast<size_t>(piece.stored_samples);
  std::string unpacked;
  std::string_view data = stored;
  if (piece.codec == "packbits") {
    unpacked.reserve(std::min(stored_size, stored.size() * 2));
    size_t i = 0;
    while (i < stored.size() && unpacked.size() < stored_size) {
      const auto n = static_cast<uint8_t>(stored[i++]);
      // PackBits: a byte below 128 is followed by that many plus one literal bytes, cut here to
      // what is left. A byte above 128 repeats the next byte 257 - n times, so 254 gives 3 copies.
      // 128 itself does nothing.
      if (n < 128) {
        const size_t take = std::min<size_t>(n + 1u, stored.size() - i);
        unpacked.append(stored.substr(i, take));
        i += take;
      } else if (n > 128) {
        if (i >= stored.size()) break;
        unpacked.append(static_cast<size_t>(257 - n), stored[i++]);
      }
    }
    // The last run may go past the expected size, since the loop tests the size only between runs.
    if (unpacked.size() > stored_size) unpacked.resize(stored_size);
    data = unpacked;
  }
  // Only whole pixels count: 10 bytes at 4 stored samples give 2 pixels, and the last 2 bytes are
  // ignored.
  const size_t have_pixels = std::min(pixels, data.size() / static_cast<size_t>(piece.stored_samples));
  if (piece.stored_samples == piece.samples) {
    std::memcpy(out.data(), data.data(), have_pixels * static_cast<size_t>(piece.samples));
    return;
  }
  // The skipped sample is the last of each stored pixel, so copying the first samples of each
  // leaves it out.
  for (size_t p = 0; p < have_pixels; ++p)
    std::memcpy(out.data() + p * piece.samples, data.data() + p * piece.stored_samples, static_cast<size_t>(piece.samples));
}

}  // namespace tollmark::designer
