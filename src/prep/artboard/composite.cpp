// Turns a list of placement entries into a single PDF page, held in memory until the last step
// writes it out. For an entry with element files, build_composite picks a source, makes it an
// XObject of the output document, and appends text to the page's content that places it with
// placement_matrix. The JPEG helpers read only marker segments, so the compressed samples go into
// the page as they are. normalize_printable_band yields the band that build_composite takes as a
// clip. composite_bytes_at_most looks for sources in the same order as build_composite, so a
// change to that order belongs in both.
#define POINTERHOLDER_TRANSITION 4
#include "prep/artboard/composite.hpp"

#include "core/app.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "core/request_body.hpp"
#include "pdf/memory_open.hpp"
#include "prep/artboard/artboard_store.hpp"
#include "prep/pdf_pages.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_layers.hpp"
#include "util/text.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// PDF numbers have no exponent form, so a tiny value must be written out in fixed notation: the
// 6.1e-17 that cos gives for 90 degrees becomes 0.000000.
std::string fixed6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// A required number member of a placement entry.
double placement_number(const Json& entry, const char* key) {
  // Tested first because the 0 passed below would otherwise stand in for a missing member and
  // quietly move or shrink the element.
  if (!entry.contains(key)) core::refuse_field(key, "missing");
  return core::body_number(entry, key, 0);
}

// Optional number member as a real; nullopt when it is no number (text that is none included).
std::optional<double> lenient_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return util::parse_double(util::trim(v.get<std::string>()));
  return std::nullopt;
}

// Filled by read_jpeg_facts; jpeg_xobject takes the image dictionary's size, colour space and
// Decode array from it.
struct JpegFacts {
  int width = 0, height = 0, components = 0;
  bool adobe = false;  // an APP14 "Adobe" marker: CMYK samples are stored inverted
};

// Reads the frame header and the Adobe marker of a JPEG without decoding it.
JpegFacts read_jpeg_facts(const std::string& d) {
  JpegFacts f;
  if (d.size() < 4 || static_cast<uint8_t>(d[0]) != 0xFF || static_cast<uint8_t>(d[1]) != 0xD8)
    throw std::runtime_error("not a JPEG file");
  size_t i = 2;
  // Each round needs four bytes: 0xFF, the marker code and a two-byte length. i stays on the 0xFF
  // of the current segment.
  while (i + 4 <= d.size()) {
    if (static_cast<uint8_t>(d[i]) != 0xFF) throw std::runtime_error("damaged JPEG file");
    const uint8_t marker = static_cast<uint8_t>(d[i + 1]);
    // A marker may be preceded by extra 0xFF fill bytes, so this steps over one and looks again.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker, so the payload holds len
    // - 2 bytes and the next marker is at i + 2 + len.
    const size_t len = (static_cast<uint8_t>(d[i + 2]) << 8) | static_cast<uint8_t>(d[i + 3]);
    if (len < 2 || i + 2 + len > d.size()) throw std::runtime_error("damaged JPEG file");
    const char* seg = d.data() + i + 4;
    if (marker == 0xEE && len >= 7 && std::string(seg, 5) == "Adobe") f.adobe = true;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditions).
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // Two length bytes, one of precision, two each of height and width and one component count
      // make 8, so seg[5] is still inside the segment. Height comes before width.
      if (len < 8) throw std::runtime_error("damaged JPEG file");
      f.height = (static_cast<uint8_t>(seg[1]) << 8) | static_cast<uint8_t>(seg[2]);
      f.width = (static_cast<uint8_t>(seg[3]) << 8) | static_cast<uint8_t>(seg[4]);
      f.components = static_cast<uint8_t>(seg[5]);
      return f;
    }
    // Entropy-coded data follows the start of scan and cannot be walked by segment lengths.
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  throw std::runtime_error("the JPEG file has no frame header");
}

QPDFObjectHandle jpeg_xobject(platform::FileSystem& files, QPDF& pdf, const fs::path& path) {
  std::string bytes;
  if (const std::error_code ec = platform::read_whole_file(files, path, bytes))
    throw fs::filesystem_error("could not read " + path.filename().string(), ec);
  const JpegFacts f = read_jpeg_facts(bytes);
  const char* cs = f.components == 1 ? "/DeviceGray" : f.components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
  if (f.components != 1 && f.components != 3 && f.components != 4)
    throw std::runtime_error("unsupported JPEG colour model");
  auto stream = QPDFObjectHandle::newStream(&pdf);
  auto dict = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /BitsPerComponent 8 >>");
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(f.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(f.height));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(cs));
  // Swaps the ends of each CMYK channel's range, so a stored 255 reads as no ink.
  if (f.components == 4 && f.adobe) dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
  stream.replaceStreamData(bytes, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  // Copied key by key because replaceStreamData has already put the filter into the stream's own
  // dictionary; replacing that dictionary whole would lose it.
  for (const auto& key : dict.getKeys()) stream.getDict().replaceKey(key, dict.getKey(key));
  return stream;
}

// Gives the form's box as x0, y0, x1, y1. A missing or malformed box becomes the unit square, so
// the caller still has a size to divide by.
std::array<double, 4> bbox_of(QPDFObjectHandle form) {
  auto box = form.getDict().getKey("/BBox");
  if (!box.isArray() || box.getArrayNItems() != 4) return {0, 0, 1, 1};
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i) {
    auto item = box.getArrayItem(i);
    if (!item.isNumber()) return {0, 0, 1, 1};
    out[i] = item.getNumericValue();
  }
  return out;
}

}  // namespace

PrintableBand normalize_printable_band(const Json& clip, double height_in) {
  // The half-inch floor applies to the band only: a height of 0.25 gives a = 36, while the page in
  // build_composite is 18 points high.
  const double a = std::max(0.5, height_in) * 72.0;
  PrintableBand band{0.0, a};
  if (!clip.is_object()) return band;
  double lower = 0.0, upper = a;
  bool ok = true;
  if (auto it = clip.find("lower_pts"); it != clip.end()) {
    auto v = lenient_number(*it);
    ok = ok && v.has_value();
    if (v) lower = *v;
  }
  if (auto it = clip.find("upper_pts"); it != clip.end()) {
    auto v = lenient_number(*it);
    ok = ok && v.has_value();
    if (v) upper = *v;
  }
  // One unusable member discards both, so a good bound is not paired with a default. For a 10-inch
  // artboard, lower "36" and upper 900 give 36 to 720, but lower "x" with upper 100 gives 0 to
  // 720.
  if (!ok) lower = 0.0, upper = a;
  // A bound first, so that not-a-number ends at a bound.
  lower = std::max(0.0, std::min(a, lower));
  if (std::isnan(lower)) lower = 0.0;
  upper = std::min(a, upper);
  if (std::isnan(upper)) upper = a;
  // Crossed bounds collapse to an empty band at lower: 500 and 100 give 500 to 500.
  upper = std::max(lower, upper);
  return {lower, upper};
}

std::array<double, 6> placement_matrix(double cx, double cy, double target_w, double target_h, double theta,
                                       double src_w, double src_h) {
  // The source sizes must not be zero; build_composite skips such forms before calling.
  const double sx = target_w / src_w, sy = target_h / src_h;
  const double a = sx * std::cos(theta), b = sx * std::sin(theta);
  const double c = -sy * std::sin(theta), d = sy * std::cos(theta);
  // The last two terms put the source's middle on (cx, cy). A unit image stretched to 100 x 50
  // without turning and centred on (200, 300) gives 100 0 0 50 150 275, covering x 150 to 250 and
  // y 275 to 325.
  return {a, b, c, d, cx - a * src_w / 2 - c * src_h / 2, cy - b * src_w / 2 - d * src_h / 2};
}

void build_composite(const core::App& app, const std::string& artboard_id, double width_in, double height_in,
                     const Json& elements, const fs::path& output_path, const std::optional<PrintableBand>& band) {
  const double w = width_in * 72.0, h = height_in * 72.0;
  QPDF out;
  out.emptyPDF();
  auto page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray({QPDFObjectHandle::newReal(0, 6), QPDFObjectHandle::newReal(0, 6),
                                                            QPDFObjectHandle::newReal(w, 6), QPDFObjectHandle::newReal(h, 6)}));
  auto xo_dict = QPDFObjectHandle::newDictionary();
  auto resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xo_dict);
  page.replaceKey("/Resources", resources);

  const PrintableBand clip = band ? *band : PrintableBand{0.0, std::max(0.5, height_in) * 72.0};
  const double clip_h = std::max(0.0, clip.upper_pts - clip.lower_pts);
  // The tolerance keeps rounding in the bounds from adding a clip that would cut nothing.
  const bool use_clip = clip.lower_pts > 0.001 || clip.upper_pts < h - 0.001;

  std::vector<std::string> chunks;
  // Copied pages read their stream data from their documents when the composite is written.
  std::vector<std::unique_ptr<QPDF>> sources;
  const Json list = elements.is_array() ? elements : Json::array();
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    if (!entry.is_object()) core::refuse_field("elements");
    const std::string elem_id = core::body_text(entry, "elem_id", "");
    if (!entry.contains("elem_id")) core::refuse_field("elem_id", "missing");
    const double cx_pts = placement_number(entry, "cx_pts"), cy_pts = placement_number(entry, "cy_pts");
    // The floor keeps the matrix invertible when a width or height is zero or negative.
    const double tw = std::max(0.01, placement_number(entry, "w_pts"));
    const double th = std::max(0.01, placement_number(entry, "h_pts"));
    const double angle = core::body_number(entry, "angle_deg", 0);
    auto paths = element_paths(app, artboard_id, elem_id);
    // Unlike a malformed entry, which is refused, an element without paths is left out and the
    // rest is still drawn.
    if (!paths) continue;
    // Flips to the page's upward y: on a 720-point page, 100 from the top becomes 620. The angle
    // changes sign for the same reason.
    const double cx = cx_pts, cy = h - cy_pts;
    const double theta = -(angle * M_PI / 180.0);
    // The list index makes the name unique even when two entries share an elem_id.
    const std::string name = "/TMEl" + std::to_string(i);
    double src_w = 1.0, src_h = 1.0, x0 = 0.0, y0 = 0.0;
    if (platform::is_file(app.files(), paths->pdf)) {
      auto src = pdf::open_pdf_in_memory(app.files(), paths->pdf);
      auto pages = src->getAllPages();
      if (pages.empty()) throw std::runtime_error("the PDF of element " + elem_id + " has no pages");
      auto form = out.copyForeignObject(QPDFPageObjectHelper(pages.front()).getFormXObjectForPage(true));
      const auto box = bbox_of(form);
      src_w = box[2] - box[0];
      src_h = box[3] - box[1];
      x0 = box[0];
      y0 = box[1];
      sources.push_back(std::move(src));
      // Written as a negation so that not-a-number is skipped along with zero and reversed boxes.
      if (!(src_w > 0) || !(src_h > 0)) continue;
      xo_dict.replaceKey(name, form);
    } else {
      const fs::path image = platform::is_file(app.files(), paths->png) ? paths->png : paths->jpg;
      if (!platform::is_file(app.files(), image)) continue;
      const bool jpeg = image.extension() == ".jpg";
      xo_dict.replaceKey(name, jpeg ? jpeg_xobject(app.files(), out, image) : rgba_image_xobject(out, decode_rgba(image)));
    }
    // Half the width of the turned rectangle's upright bounding box, which tells whether it
    // crosses a side edge.
    const double half_bbox_w = (std::fabs(tw * std::cos(theta)) + std::fabs(th * std::sin(theta))) / 2;
    std::vector<double> shifts{0.0};
    // With w = 720, cx = 10 and a half width of 50, the drawing starts at -40, so a copy centred
    // on 730 shows the lost 40 points at the right edge. An element wider than the artboard can
    // get both copies.
    if (cx - half_bbox_w < 0) shifts.push_back(w);
    if (cx + half_bbox_w > w) shifts.push_back(-w);
    for (double dx : shifts) {
      auto m = placement_matrix(cx + dx, cy, tw, th, theta, src_w, src_h);
      // A source box that does not start at the origin is moved by its corner first.
      m[4] -= m[0] * x0 + m[2] * y0;
      m[5] -= m[1] * x0 + m[3] * y0;
      std::string draw;
      for (double v : m) draw += fixed6(v) + " ";
      draw += "cm " + name + " Do";
      if (use_clip) {
        // The clip comes before cm so that its rectangle is in page points, not in the element's
        // stretched and turned space. q and Q keep both from leaking into the next drawing.
        chunks.push_back("q 0 " + fixed6(clip.lower_pts) + " " + fixed6(w) + " " + fixed6(clip_h) + " re W n " + draw + " Q");
      } else {
        chunks.push_back("q " + draw + " Q");
      }
    }
  }
  const std::string content = chunks.empty() ? "q Q" : util::join(chunks, " ");
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&out, content));
  out.addPage(out.makeIndirectObject(page), false);
  // Must run while sources is still alive, since the copied forms draw on those documents during
  // writing.
  save_pdf_over(app.files(), out, output_path);
}

uint64_t composite_bytes_at_most(const core::App& app, const std::string& artboard_id, const Json& elements) {
  uint64_t total = COMPOSITE_PAGE_BYTES;
  if (!elements.is_array()) return total;
  for (const Json& entry : elements) {
    if (!entry.is_object() || !entry.contains("elem_id")) continue;
    auto paths = element_paths(app, artboard_id, core::body_text(entry, "elem_id", ""));
    if (!paths) continue;
    // Added before the files are looked at, so it stays in the total even if reading an image size
    // throws. A single 300000-byte PDF comes to 1048576 + 65536 + 600000 = 1714112.
    total += COMPOSITE_ELEMENT_BYTES;
    try {
      if (platform::is_file(app.files(), paths->pdf)) {
        total += 2 * platform::file_size(app.files(), paths->pdf).value_or(0);
      } else if (platform::is_file(app.files(), paths->png)) {
        const auto [w, h] = image_size(paths->png);
        // Four bytes a pixel, widened to 64 bits before multiplying so that large images do not
        // overflow an int; a negative side counts as 0.
        total += zlib_bytes_at_most(static_cast<uint64_t>(std::max(w, 0)) * static_cast<uint64_t>(std::max(h, 0)) * 4);
      } else {
        total += platform::file_size(app.files(), paths->jpg).value_or(0);
      }
    } catch (const std::exception&) {  // no picture there: the composite fails on it
    }
  }
  return total;
}

}  // namespace tollmark::prep
