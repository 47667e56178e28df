/*
 * Writes synthetic ISI files from an IsiSpec: padded XML header, grey BMP preview, then the
 * raster. write_isi() drives the work, asking for one decoded row at a time, which comes from the
 * spec's callbacks and is packed at two bits per dot. Rows are either written as they are or
 * PackBits encoded behind a table that is filled in last. isi_spec_from_pdf() supplies a spec
 * whose callback reads a rendered page.
 */
#include "support/isi_writer.hpp"

#include "preview/rasteriser.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tollmark::test {

namespace {

// The preview starts at this fixed position, so the header has to fit before it and is padded up
// to it with zero bytes.
constexpr uint64_t PREVIEW_OFFSET = 24576;

// Stores `v` lowest byte first, whatever the host's byte order. The string must already reach at
// least to `at` + 3.
void put_u32(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  s[at + 2] = static_cast<char>((v >> 16) & 0xFF);
  s[at + 3] = static_cast<char>((v >> 24) & 0xFF);
}

// Stream formatting drops trailing zeros: 360.0 becomes "360", where std::to_string would give
// "360.000000".
std::string number(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

// Compares without regard to case, so "none" also selects the raster without a table.
bool uncompressed(const IsiSpec& spec) {
  std::string c = spec.compression;
  for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return c == "NONE";
}

// Joins the planes of row `r` in plane order, each filling the same whole number of bytes: 5 dots
// need 10 bits, hence 2 bytes. `plane_row` takes precedence over `level`.
std::string decoded_row(const IsiSpec& spec, int64_t r) {
  const size_t pb = static_cast<size_t>((spec.hdots * 2 + 7) / 8);
  std::string row;
  row.reserve(pb * spec.plane_count());
  for (size_t p = 0; p < spec.plane_count(); ++p) {
    std::string plane;
    if (spec.plane_row) {
      plane = spec.plane_row(p, r);
      // A callback's row of another length is cut or zero-filled, so that the next plane still
      // starts where a reader expects it.
      plane.resize(pb, '\0');
    } else {
      std::vector<int> levels(static_cast<size_t>(spec.hdots), 0);
      if (spec.level)
        for (int64_t c = 0; c < spec.hdots; ++c) levels[static_cast<size_t>(c)] = spec.level(p, r, c);
      plane = pack_levels(levels);
    }
    row += plane;
  }
  return row;
}

}  // namespace

// Packs four dots to a byte, the first in the highest bits: levels 1, 2, 3, 0 become 0x6C. Unused
// low bits of the last byte stay zero.
std::string pack_levels(const std::vector<int>& levels) {
  std::string out((levels.size() * 2 + 7) / 8, '\0');
  for (size_t i = 0; i < levels.size(); ++i) {
    const int shift = 6 - 2 * static_cast<int>(i % 4);
    // The mask keeps a level outside 0 to 3 from spilling into neighbouring dots.
    out[i / 4] = static_cast<char>(static_cast<uint8_t>(out[i / 4]) | ((levels[i] & 3) << shift));
  }
  return out;
}

// Texts from the spec are inserted without escaping, so callers pass text that is already valid
// XML.
std::string isi_header_xml(const IsiSpec& spec) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<header>\n";
  x += "  <imagename>" + spec.image_name + "</imagename>\n";
  x += "  <version>3.1</version>\n";
  x += "  <hdots>" + std::to_string(spec.hdots) + "</hdots>\n";
  x += "  <vdots>" + std::to_string(spec.vdots) + "</vdots>\n";
  x += "  <hdpi>" + number(spec.hdpi) + "</hdpi>\n";
  x += "  <vdpi>" + number(spec.vdpi) + "</vdpi>\n";
  x += "  <compression>" + spec.compression + "</compression>\n";
  x += "  <media><medianame>" + spec.media_name + "</medianame><mediawidth>64</mediawidth>"
       "<mediaheight>100</mediaheight></media>\n";
  x += "  <copies><hcopies>1</hcopies><vcopies>1</vcopies></copies>\n";
  x += "  <hbleed>0</hbleed><vbleed>0</vbleed>\n";
  // Built only for its length; write_isi() builds the preview again from the same dimensions, so
  // the stated size matches the bytes written.
  const std::string bmp = bmp_preview(spec.preview_width, spec.preview_height);
  x += "  <previewsize>" + std::to_string(bmp.size()) + "</previewsize>\n";
  if (!spec.colormap.empty()) {
    x += "  <colormap>";
    for (const auto& c : spec.colormap) x += "<color>" + c + "</color>";
    x += "</colormap>\n";
  }
  if (spec.ink_section || !spec.ink_ml.empty()) {
    x += "  <InkUsageInMilliliters>";
    for (const auto& [tag, text] : spec.ink_ml) x += "<" + tag + ">" + text + "</" + tag + ">";
    x += "</InkUsageInMilliliters>\n";
  }
  if (!spec.max_drops.empty()) {
    x += "  <MaxDropSize>";
    for (const auto& [tag, text] : spec.max_drops) x += "<" + tag + ">" + text + "</" + tag + ">";
    x += "</MaxDropSize>\n";
  }
  x += spec.extra_xml;
  x += "</header>";
  return x;
}

std::string bmp_preview(int width, int height) {
  // BMP rows are padded to a multiple of four bytes: width 5 has 15 bytes of colour and a stride
  // of 16.
  const uint32_t stride = static_cast<uint32_t>((width * 3 + 3) / 4 * 4);
  const uint32_t pixels = stride * static_cast<uint32_t>(height);
  // The 54 bytes are the 14-byte file header and the 40-byte information header. The default 4 x 2
  // preview has 24 pixel bytes, 78 in all.
  const uint32_t total = 54 + pixels;
  std::string b(total, '\0');
  b[0] = 'B';
  b[1] = 'M';
  put_u32(b, 2, total);
  put_u32(b, 10, 54);
  put_u32(b, 14, 40);
  put_u32(b, 18, static_cast<uint32_t>(width));
  put_u32(b, 22, static_cast<uint32_t>(height));
  b[26] = 1;
  b[28] = 24;
  put_u32(b, 34, pixels);
  for (uint32_t i = 54; i < total; ++i) b[i] = static_cast<char>(0xC0);
  return b;
}

// Two or more equal bytes become a run, anything else a literal. "abcc" gives 1, a, b, then 255,
// c. The lengths stop at 128, so the control byte 128, a no-op in PackBits, is never produced.
std::string packbits_encode(std::string_view row) {
  std::string out;
  size_t i = 0;
  const size_t n = row.size();
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<char>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    // The literal ends before the next pair of equal bytes, leaving that pair to start a run.
    size_t lit = 1;
    while (i + lit < n && lit < 128 && !(i + lit + 1 < n && row[i + lit] == row[i + lit + 1])) ++lit;
    out.push_back(static_cast<char>(lit - 1));
    out.append(row.substr(i, lit));
    i += lit;
  }
  return out;
}

IsiSpec isi_spec_from_pdf(const std::filesystem::path& pdf, int page_index, double dpi,
                          std::recursive_mutex& render_lock) {
  // Shared with the `level` callback, so the pixels live as long as any copy of the returned spec.
  auto bitmap = std::make_shared<preview::Bitmap>();
  {
    // The lock covers opening and rendering, and the document handle is destroyed before it is
    // released. Later reads of the bitmap do not take it.
    std::lock_guard lk(render_lock);
    auto doc = preview::open_raster_document(pdf);
    *bitmap = doc->render(page_index, dpi / 72.0, preview::RenderMode::Print);
  }
  IsiSpec s;
  s.hdots = bitmap->width;
  s.vdots = bitmap->height;
  s.hdpi = dpi;
  s.vdpi = dpi;
  s.planes = 8;
  s.level = [bitmap](size_t plane, int64_t row, int64_t col) {
    const uint8_t* px = bitmap->row(static_cast<int>(row)) + col * bitmap->channels;
    const double r = px[0] / 255.0, g = px[1] / 255.0, b = px[2] / 255.0;
    // Black is what the brightest channel lacks; the other inks cover the remainder. Pixel (255,
    // 128, 0) gives black 0, cyan 0, magenta 1 (0.498 x 3, rounded), yellow 3 and white 3.
    const double k = 1.0 - std::max({r, g, b});
    auto level = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 3)); };
    // Pure black leaves no remainder, so 1 stands in to avoid dividing by zero.
    const double rest = k < 1.0 ? 1.0 - k : 1.0;
    switch (plane) {
      case 0: return level(k);
      case 1: return k < 1.0 ? level((1.0 - r - k) / rest) : 0;
      case 2: return k < 1.0 ? level((1.0 - g - k) / rest) : 0;
      case 3: return k < 1.0 ? level((1.0 - b - k) / rest) : 0;
      case 4: return (px[0] < 250 || px[1] < 250 || px[2] < 250) ? 3 : 0;
      default: return 0;
    }
  };
  return s;
}

uint64_t write_isi(const std::filesystem::path& path, const IsiSpec& spec) {
  std::string head = isi_header_xml(spec);
  // Checked before the file is opened, so an oversized header leaves an existing file untouched.
  if (head.size() > PREVIEW_OFFSET) throw std::runtime_error("header longer than the preview offset");
  head.resize(PREVIEW_OFFSET, '\0');
  const std::string bmp = bmp_preview(spec.preview_width, spec.preview_height);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  out.write(bmp.data(), static_cast<std::streamsize>(bmp.size()));
  const uint64_t raster = PREVIEW_OFFSET + bmp.size();
  if (uncompressed(spec)) {
    for (int64_t r = 0; r < spec.vdots; ++r) {
      const std::string row = decoded_row(spec, r);
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    out.flush();
    return static_cast<uint64_t>(out.tellp());
  }
  const uint64_t table_bytes = 8 * static_cast<uint64_t>(spec.vdots);
  // A zero table reserves the space, because row ends are known only after encoding. It is written
  // again over the same place at the end.
  std::string table(table_bytes, '\0');
  out.write(table.data(), static_cast<std::streamsize>(table.size()));
  uint64_t pos = raster + table_bytes;
  for (int64_t r = 0; r < spec.vdots; ++r) {
    const std::string packed = packbits_encode(decoded_row(spec, r));
    out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    pos += packed.size();
    // Each 8-byte entry holds the file position just after its row in the first four bytes; the
    // rest stay zero. With the default spec the raster starts at 24654 and the first row at 24686,
    // so a 10-byte row records 24696.
    put_u32(table, static_cast<size_t>(8 * r), static_cast<uint32_t>(pos));
  }
  out.seekp(static_cast<std::streamoff>(raster));
  out.write(table.data(), static_cast<std::streamsize>(table.size()));
  out.close();
  return pos;
}

}  // namespace tollmark::test
