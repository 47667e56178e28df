/*
 * Gives access to an image as bands of 8-bit rows, in one of two ways chosen when a PlaceSource is
 * built. An upright TIFF whose pieces can be listed is read piece by piece, as rows asks for them,
 * through a cache of decoded piece rows. Everything else is decoded whole by the image library,
 * turned upright, and held in memory, so it has a pixel limit. rows hides the difference: it
 * copies from whole_ when that is set, and otherwise from the rows piece_row decodes. Failures of
 * the library become PlaceError, and its error text is cleared each time.
 */
#include "designer/place/image_source.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "designer/place/place_error.hpp"
#include "util/image_library.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t TAG_ORIENTATION = 274;
constexpr uint16_t TAG_ICC = 34675;

std::string too_large_whole() {
  return "up to " + std::to_string(PLACE_WHOLE_MAX_PIXELS / 1000000) +
         " megapixels, or a tiled or striped TIFF saved uncompressed or with PackBits, of any size";
}

// What the image library reports as the resolution of a file that records none (its 72 dpi).
constexpr double IMAGE_LIBRARY_DEFAULT_XRES = 2.834;

// Opens the file with the decoder its leading bytes name (header only; pixels on demand).
vips::VImage open_vips(const fs::path& path, const std::string& format, int shrink = 1) {
  // The library must be running before any loader is called.
  util::start_image_library();
  // Random access lets later steps read pixels in any order, as turning an image needs. The
  // fail_on level makes a damaged or cut-off file raise an error instead of yielding partial
  // pixels.
  auto opts = vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM)->set("fail_on", VIPS_FAIL_ON_ERROR);
  if (format == "png") return vips::VImage::pngload(path.c_str(), opts);
  if (format == "jpeg") {
    if (shrink > 1) opts->set("shrink", shrink);
    return vips::VImage::jpegload(path.c_str(), opts);
  }
  if (format == "tiff") return vips::VImage::tiffload(path.c_str(), opts);
  return vips::VImage::new_from_file(path.c_str(), opts);
}

int vips_orientation(const vips::VImage& im) {
  try {
    if (im.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
    const int o = im.get_int(VIPS_META_ORIENTATION);
    // An orientation of 0 is no valid value and is read as 1, upright, like a missing one.
    return o == 0 ? 1 : o;
  } catch (const vips::VError&) {
    // The library gathers messages in one buffer, so a handled error left there would show up in a
    // later one.
    vips_error_clear();
    return 1;
  }
}

std::string vips_icc(const vips::VImage& im) {
  if (im.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
  size_t len = 0;
  const void* data = im.get_blob(VIPS_META_ICC_NAME, &len);
  // The bytes are copied because the blob belongs to the image.
  return data && len ? std::string(static_cast<const char*>(data), len) : std::string();
}

// The image as 8-bit samples of a stream mode.
vips::VImage to_stream_mode(vips::VImage im, std::string& mode) {
  // The format is taken once, before the division: 16-bit samples become floating point there, and
  // the test below must still send them through the cast. A sample of 51400 becomes 200.
  const VipsBandFormat fmt = im.format();
  if (fmt == VIPS_FORMAT_USHORT || fmt == VIPS_FORMAT_SHORT || fmt == VIPS_FORMAT_UINT || fmt == VIPS_FORMAT_INT) {
    im = (im / 256).floor();
  }
  if (fmt != VIPS_FORMAT_UCHAR) {
    // Clamping comes before the cast; floating-point samples are not scaled, so 300.5 becomes 255
    // and -3 becomes 0.
    im = (im > 255).ifthenelse(255, (im < 0).ifthenelse(0, im));
    im = im.cast(VIPS_FORMAT_UCHAR);
  }
  const VipsInterpretation interp = im.interpretation();
  const int bands = im.bands();
  if (interp == VIPS_INTERPRETATION_CMYK && bands >= 4) {
    mode = "CMYK";
    return bands == 4 ? im : im.extract_band(0, vips::VImage::option()->set("n", 4));
  }
  if (bands == 1 || (bands == 2 && interp != VIPS_INTERPRETATION_sRGB)) {
    mode = bands == 1 ? "L" : "LA";
    return im;
  }
  if ((interp == VIPS_INTERPRETATION_sRGB || interp == VIPS_INTERPRETATION_RGB16 || interp == VIPS_INTERPRETATION_RGB ||
       interp == VIPS_INTERPRETATION_MULTIBAND) &&
      (bands == 3 || bands == 4)) {
    mode = bands == 3 ? "RGB" : "RGBA";
    return im;
  }
  // Other layouts are converted to sRGB, and the mode follows the band count that results; bands
  // past the fourth are dropped.
  vips::VImage rgb = im.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
  if (rgb.bands() > 4) rgb = rgb.extract_band(0, vips::VImage::option()->set("n", 4));
  mode = rgb.bands() == 4 ? "RGBA" : "RGB";
  return rgb;
}

}  // namespace

// The channel count is computed from the member mode, since m has been moved from by then; mode
// must therefore be declared before channels. The pixels start at zero.
PlaceImage::PlaceImage(int64_t w, int64_t h, std::string m)
    : width(w), height(h), mode(std::move(m)), channels(stream_mode_channels(mode)) {
  px.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels), 0);
}

std::string place_image_format(platform::FileSystem& files, const fs::path& path) {
  FileBytes file(files, path);
  const std::string head = file.read(0, 8);
  auto starts = [&](std::string_view prefix) { return head.compare(0, prefix.size(), prefix) == 0 && head.size() >= prefix.size(); };
  if (starts("\x89PNG")) return "png";
  if (starts("\xFF\xD8\xFF")) return "jpeg";
  // The explicit lengths keep the NUL bytes. Without them the second prefix would end after "MM"
  // and match any file that starts so.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tiff";
  return "";
}

std::optional<double> place_image_ppi(platform::FileSystem& files, const fs::path& path) {
  try {
    vips::VImage im = open_vips(path, place_image_format(files, path));
    // The library keeps pixels per millimetre, and reads 2.834 (its 72 dpi) when the file records
    // no resolution.
    if (std::fabs(im.xres() - IMAGE_LIBRARY_DEFAULT_XRES) < 1e-9) return std::nullopt;
    // A recorded 72 dpi is about 2.8346 per millimetre, outside the tolerance above, so it is
    // kept. 11.811 per millimetre gives 299.9994, rounded to 300.
    const double ppi = im.xres() * 25.4;
    if (!std::isfinite(ppi) || ppi <= 1.0) return std::nullopt;
    return std::round(ppi * 100.0) / 100.0;
  } catch (...) {  // a file the library cannot open records no resolution it could tell
    vips_error_clear();
    return std::nullopt;
  }
}

std::pair<int64_t, int64_t> place_image_pixels(platform::FileSystem& files, const fs::path& path) {
  try {
    vips::VImage im = open_vips(path, place_image_format(files, path));
    // This is the size as stored, before any orientation is applied; for orientations 5 to 8 a
    // PlaceSource has width and height the other way round.
    return {im.width(), im.height()};
  } catch (const vips::VError&) {
    vips_error_clear();
    throw PlaceError("unreadable");
  }
}

// The constructor settles the size, mode and ICC profile in both ways of reading. For a TIFF read
// in pieces it decodes no pixels; want matters only for a JPEG over the pixel limit.
PlaceSource::PlaceSource(platform::FileSystem& files, const fs::path& path, std::optional<std::pair<int64_t, int64_t>> want)
    : files_(&files), path_(path) {
  const std::string format = place_image_format(files, path);
  if (format == "tiff") {
    int orientation = 1;
    FileBytes file(files, path);
    std::optional<TiffDirectory> dir;
    try {
      dir.emplace(file);
    } catch (const TiffFormatError&) {
      throw PlaceError("unreadable");
    }
    try {
      orientation = static_cast<int>(dir->int_or(TAG_ORIENTATION, 1));
    } catch (const TiffFormatError&) {
      // A malformed orientation tag does not refuse the file; it counts as upright.
      orientation = 1;
    }
    if (orientation == 0) orientation = 1;
    // Pieces are copied out just as they lie in the file, so a turned image cannot be read this
    // way and goes to open_whole.
    if (orientation == 1) {
      pieces_ = tiff_pieces(*dir);
      if (pieces_) {
        width_ = dir->width();
        height_ = dir->height();
        mode_ = dir->mode();
        icc_ = dir->bytes(TAG_ICC);
        // Refused before anything is allocated: rows this wide, or piece rows this large.
        if (width_ > PLACE_PIECE_MAX_WIDTH)
          throw PlaceError("too_large", "up to " + std::to_string(PLACE_PIECE_MAX_WIDTH) + " pixels wide");
        for (const auto& p : *pieces_) {
          // These are the sizes of the full-width buffer piece_row allocates and of one decoded
          // piece. A width of 20000 with tiles 256 high and 3 samples needs 15,360,000 bytes for
          // the row.
          const uint64_t row_bytes = static_cast<uint64_t>(width_) * static_cast<uint64_t>(p.dh) * p.samples;
          const uint64_t piece_bytes = static_cast<uint64_t>(p.dw) * static_cast<uint64_t>(p.dh) * p.stored_samples;
          if (row_bytes > PLACE_PIECE_ROW_MAX_BYTES || piece_bytes > PLACE_PIECE_ROW_MAX_BYTES)
            throw PlaceError("too_large", "up to " + std::to_string(PLACE_PIECE_ROW_MAX_BYTES >> 20) + " MiB per row of tiles or strip");
        }
        return;
      }
    }
  }
  open_whole(format, want);
}

void PlaceSource::open_whole(const std::string& format, std::optional<std::pair<int64_t, int64_t>> want) {
  try {
    vips::VImage im = open_vips(path_, format);
    icc_ = vips_icc(im);
    // 64-bit sides keep the product from overflowing: 60000 x 60000 exceeds a 32-bit int.
    int64_t w = im.width(), h = im.height();
    if (w * h > PLACE_WHOLE_MAX_PIXELS) {
      if (format == "jpeg" && want) {
        // At least 1, so that a wanted size of zero cannot divide by zero.
        const int64_t tw = std::max<int64_t>(1, want->first), th = std::max<int64_t>(1, want->second);
        // The smaller ratio decides, so neither side shrinks below what is wanted. For 24000 x
        // 16000 and a wanted 3500 x 3000 the ratios are 6 and 5, the scale is 4, and the file
        // opens at 6000 x 4000.
        const int64_t fit = std::min(w / tw, h / th);
        int scale = 1;
        for (int s : {8, 4, 2, 1})
          if (s <= fit) {
            scale = s;
            break;
          }
        if (scale > 1) {
          im = open_vips(path_, format, scale);
          w = im.width();
          h = im.height();
        }
      }
      // Tested again because a shrunk JPEG may still be too large, and other formats were not
      // shrunk.
      if (w * h > PLACE_WHOLE_MAX_PIXELS) throw PlaceError("too_large", too_large_whole());
    }
    const int orientation = vips_orientation(im);
    if (orientation >= 2 && orientation <= 8) im = im.autorot();
    std::string mode;
    im = to_stream_mode(im, mode);
    size_t size = 0;
    // The decoding happens here, so damage in the pixel data surfaces at this call. The buffer is
    // ours to free.
    void* mem = im.write_to_memory(&size);
    PlaceImage whole;
    whole.width = im.width();
    whole.height = im.height();
    whole.mode = mode;
    whole.channels = stream_mode_channels(mode);
    whole.px.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
    g_free(mem);
    // rows copies by offsets computed from width, height and channels, so the byte count must
    // match them exactly.
    if (whole.px.size() != static_cast<size_t>(whole.width) * whole.height * whole.channels)
      throw PlaceError("unreadable");
    width_ = whole.width;
    height_ = whole.height;
    mode_ = mode;
    // Setting whole_ is what makes rows take the in-memory path.
    whole_ = std::move(whole);
  } catch (const vips::VError&) {
    vips_error_clear();
    throw PlaceError("unreadable");
  }
}

// Decodes all pieces that start at line top into one full-width image and caches it. The reference
// points into the cache, so it holds only until rows evicts that entry.
const PlaceImage& PlaceSource::piece_row(int64_t top) {
  auto found = cache_.find(top);
  if (found != cache_.end()) return found->second;
  int64_t bottom = top;
  for (const auto& p : *pieces_)
    if (p.y0 == top) bottom = std::max(bottom, p.y1);
  // The height is that of the tallest piece starting here, and any area no piece covers stays
  // zero.
  PlaceImage row(width_, bottom - top, mode_);
  FileBytes file(*files_, path_);
  std::vector<uint8_t> decoded;
  const int ch = row.channels;
  for (const auto& p : *pieces_) {
    if (p.y0 != top) continue;
    const std::string stored = file.read(p.offset, static_cast<size_t>(p.count));
    decode_piece(p, stored, decoded);
    // Edge tiles are stored at full size and cut to the image. With a width of 1000 and tiles of
    // 256, the fourth covers 768 to 1000: 232 pixels of each line are copied and 24 skipped, while
    // the source still advances by dw.
    const int64_t cut_w = p.x1 - p.x0, cut_h = p.y1 - p.y0;
    for (int64_t y = 0; y < cut_h && y < p.dh; ++y)
      std::memcpy(row.row(y) + static_cast<size_t>(p.x0) * ch, decoded.data() + static_cast<size_t>(y * p.dw) * ch,
                  static_cast<size_t>(std::min(cut_w, p.dw)) * ch);
  }
  return cache_.emplace(top, std::move(row)).first->second;
}

PlaceImage PlaceSource::rows(int64_t y0, int64_t y1) {
  y0 = std::max<int64_t>(0, y0);
  y1 = std::min(height_, y1);
  PlaceImage out(width_, std::max<int64_t>(0, y1 - y0), mode_);
  // A band wholly outside the image gives an image of zero height, not an error.
  if (y1 <= y0) return out;
  if (whole_) {
    std::memcpy(out.px.data(), whole_->row(y0), out.px.size());
    return out;
  }
  // Piece rows ending at or above y0 are dropped, so reading downwards keeps few in memory. Going
  // back up works but decodes them again.
  for (auto it = cache_.begin(); it != cache_.end();)
    it = it->first + it->second.height <= y0 ? cache_.erase(it) : std::next(it);
  std::vector<int64_t> tops;
  for (const auto& p : *pieces_)
    if (p.y0 < y1 && p.y1 > y0) tops.push_back(p.y0);
  std::sort(tops.begin(), tops.end());
  // Tiles side by side share a top, so duplicates go and each piece row is copied once.
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  for (int64_t top : tops) {
    const PlaceImage& row = piece_row(top);
    const int64_t from = std::max(y0, top) - top;
    const int64_t to = std::min(y1, top + row.height) - top;
    if (to > from)
      std::memcpy(out.row(std::max(top, y0) - y0), row.row(from), static_cast<size_t>(to - from) * row.row_bytes());
  }
  return out;
}

}  // namespace tollmark::designer
