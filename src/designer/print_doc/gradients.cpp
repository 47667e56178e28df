/*
 * Turns a checked gradient value into PDF shading objects. The stops become ink fractions first;
 * linear and radial gradients then use them through a PDF function, while angle gradients sample
 * them at the corners of a triangle mesh. Coordinates stay in the gradient's own space, so its
 * matrix is not written into the shading. Stops must be in rising order and there must be at least
 * one, as both the function and the sampling read the first and last stop untested.
 */
#include "designer/print_doc/gradients.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "designer/print_doc/pdf_number.hpp"
#include "prep/spot_layers.hpp"

namespace tollmark::designer {
namespace {

QPDFObjectHandle real6(double v) { return QPDFObjectHandle::newReal(fixed_decimal_text(v, 6)); }

QPDFObjectHandle unit_domain() { return QPDFObjectHandle::parse("[0 1]"); }

// An exponent of 1 makes the function a straight blend from c0 at 0 to c1 at 1, separately for the
// four inks.
QPDFObjectHandle linear(const std::array<double, 4>& c0, const std::array<double, 4>& c1) {
  auto f = QPDFObjectHandle::newDictionary();
  f.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
  f.replaceKey("/Domain", unit_domain());
  f.replaceKey("/N", QPDFObjectHandle::newInteger(1));
  auto a0 = QPDFObjectHandle::newArray(), a1 = QPDFObjectHandle::newArray();
  for (int i = 0; i < 4; ++i) {
    a0.appendItem(real6(c0[i]));
    a1.appendItem(real6(c1[i]));
  }
  f.replaceKey("/C0", a0);
  f.replaceKey("/C1", a1);
  return f;
}

// One stretch of the 0 to 1 range, with ink `a` at its start and `b` at its end; equal inks make
// it flat.
struct Piece {
  double start, end;
  std::array<double, 4> a, b;
};

// Appends the low `bytes` bytes of v, highest first, as PDF mesh data needs: 0x0102 in 2 bytes
// gives 01 02.
void put_bytes(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// The required keys are dereferenced without a test, so the value must have passed
// designer_check_gradient; only the matrix may be absent.
Gradient designer_gradient_of(const PrintValue& g) {
  Gradient out;
  out.type = g.find("type")->text;
  const auto& from = g.find("from")->items;
  const auto& to = g.find("to")->items;
  out.from_x = from.at(0).number;
  out.from_y = from.at(1).number;
  out.to_x = to.at(0).number;
  out.to_y = to.at(1).number;
  for (const PrintValue& s : g.find("stops")->items)
    out.stops.push_back({s.find("at")->number, s.find("c")->number, s.find("m")->number, s.find("y")->number,
                         s.find("k")->number});
  if (const PrintValue* m = g.find("matrix")) out.matrix = designer_matrix_of(*m);
  return out;
}

std::vector<StopInk> designer_stop_inks(const std::vector<GradientStop>& stops) {
  std::vector<StopInk> out;
  out.reserve(stops.size());
  for (const auto& s : stops) out.push_back({s.at, {s.c / 100.0, s.m / 100.0, s.y / 100.0, s.k / 100.0}});
  return out;
}

std::array<double, 4> designer_gradient_ink(const std::vector<StopInk>& inks, double t) {
  if (t <= inks.front().at) return inks.front().ink;
  for (size_t i = 0; i + 1 < inks.size(); ++i) {
    const double a = inks[i].at, b = inks[i + 1].at;
    // Two stops at one position can never match here, which avoids a division by zero and makes a
    // hard step. With stops at 0, 0.5, 0.5 and 1, t = 0.5 falls to the last pair with f = 0 and
    // gets the third stop's ink.
    if (a <= t && t < b) {
      const double f = (t - a) / (b - a);
      std::array<double, 4> out{};
      for (int ch = 0; ch < 4; ++ch) {
        const double x = inks[i].ink[ch], y = inks[i + 1].ink[ch];
        out[ch] = x + (y - x) * f;
      }
      return out;
    }
  }
  return inks.back().ink;
}

QPDFObjectHandle designer_gradient_function(QPDF& pdf, const std::vector<GradientStop>& stops) {
  const auto inks = designer_stop_inks(stops);
  std::vector<Piece> pieces;
  // Flat pieces fill the range before the first stop and after the last, so the pieces cover 0 to
  // 1 without a gap. Stops at 0.2 and 0.8 give three pieces with bounds 0.2 and 0.8; two stops at
  // 0 give one flat piece of the last ink.
  if (inks.front().at > 0) pieces.push_back({0.0, inks.front().at, inks.front().ink, inks.front().ink});
  for (size_t i = 0; i + 1 < inks.size(); ++i)
    if (inks[i + 1].at > inks[i].at) pieces.push_back({inks[i].at, inks[i + 1].at, inks[i].ink, inks[i + 1].ink});
  if (inks.back().at < 1) pieces.push_back({inks.back().at, 1.0, inks.back().ink, inks.back().ink});
  QPDFObjectHandle f;
  if (pieces.size() == 1) {
    f = linear(pieces[0].a, pieces[0].b);
  } else {
    f = QPDFObjectHandle::newDictionary();
    f.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(3));
    f.replaceKey("/Domain", unit_domain());
    auto functions = QPDFObjectHandle::newArray(), bounds = QPDFObjectHandle::newArray(),
         encode = QPDFObjectHandle::newArray();
    for (size_t i = 0; i < pieces.size(); ++i) {
      functions.appendItem(linear(pieces[i].a, pieces[i].b));
      // A stitching function lists just the inner borders, one fewer than its pieces, so the first
      // start is left out.
      if (i > 0) bounds.appendItem(real6(pieces[i].start));
      encode.appendItem(QPDFObjectHandle::newInteger(0));
      encode.appendItem(QPDFObjectHandle::newInteger(1));
    }
    f.replaceKey("/Functions", functions);
    f.replaceKey("/Bounds", bounds);
    f.replaceKey("/Encode", encode);
  }
  return pdf.makeIndirectObject(f);
}

// Divides by the determinant, which must not be zero. For {2, 0, 0, 4, 1, 3} it is 8, and the
// inverse moves by (-0.5, -0.75).
Matrix designer_invert(const Matrix& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
  const double det = a * d - b * c;
  return {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
}

QPDFObjectHandle designer_shading(QPDF& pdf, const Gradient& g, const Box& box) {
  const double x0 = g.from_x, y0 = g.from_y, x1 = g.to_x, y1 = g.to_y;
  if (g.type == "angle") {
    Box area = box;
    if (g.matrix) {
      // The mesh is built in gradient space, so the box corners go back through the inverse
      // matrix. All four are needed, because a turn or skew can make any of them the extreme one.
      const Matrix inv = designer_invert(*g.matrix);
      area = {INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (auto [u, v] : {std::pair{box.x0, box.y0}, {box.x0, box.y1}, {box.x1, box.y0}, {box.x1, box.y1}}) {
        auto [px, py] = designer_apply(inv, u, v);
        area.x0 = std::min(area.x0, px);
        area.y0 = std::min(area.y0, py);
        area.x1 = std::max(area.x1, px);
        area.y1 = std::max(area.y1, py);
      }
    }
    return designer_angle_mesh(pdf, g, area);
  }
  const double r = std::hypot(x1 - x0, y1 - y0);
  // Tested before the function is made, so a refused gradient adds no object to the PDF. Angle
  // gradients have returned by now and accept equal points.
  if (r < 1e-9) throw DesignerGradientError("from and to at one point");
  const QPDFObjectHandle function = designer_gradient_function(pdf, g.stops);
  auto s = QPDFObjectHandle::newDictionary();
  s.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceCMYK"));
  auto coords = QPDFObjectHandle::newArray();
  const auto real = [](double v) { return QPDFObjectHandle::newReal(v, 10); };
  if (g.type == "linear") {
    s.replaceKey("/ShadingType", QPDFObjectHandle::newInteger(2));
    for (double v : {x0, y0, x1, y1}) coords.appendItem(real(v));
  } else {
    s.replaceKey("/ShadingType", QPDFObjectHandle::newInteger(3));
    coords.appendItem(real(x0));
    coords.appendItem(real(y0));
    // Two circles share the centre `from`: radius 0 carries the first end of the range, radius r,
    // which passes through `to`, the other.
    coords.appendItem(QPDFObjectHandle::newInteger(0));
    coords.appendItem(real(x0));
    coords.appendItem(real(y0));
    coords.appendItem(real(r));
  }
  s.replaceKey("/Coords", coords);
  s.replaceKey("/Function", function);
  s.replaceKey("/Extend", QPDFObjectHandle::parse("[true true]"));
  return pdf.makeIndirectObject(s);
}

QPDFObjectHandle designer_angle_mesh(QPDF& pdf, const Gradient& g, const Box& box) {
  constexpr int n = DESIGNER_ANGLE_WEDGES;
  const double cx = g.from_x, cy = g.from_y;
  const double start = (g.to_x == cx && g.to_y == cy) ? 0.0 : std::atan2(g.to_y - cy, g.to_x - cx);
  double far = 0;
  for (auto [px, py] : {std::pair{box.x0, box.y0}, {box.x0, box.y1}, {box.x1, box.y0}, {box.x1, box.y1}})
    far = std::max(far, std::hypot(px - cx, py - cy));
  // The margin lets the straight outer edges of the wedges, which cut slightly inside the circle,
  // still clear the farthest corner. The added 0.01 keeps the coordinate range above zero when the
  // box is a single point at the centre.
  const double reach = 1.01 * far + 0.01;
  if (!std::isfinite(reach)) throw DesignerValueError(NOT_FINITE);
  const double xmin = cx - reach, xmax = cx + reach, ymin = cy - reach, ymax = cy + reach;
  const auto inks = designer_stop_inks(g.stops);

  std::string data;
  data.reserve(static_cast<size_t>(n) * 3 * 17);
  const auto vertex = [&](double t, double radius) {
    const double a = start + 2 * std::numbers::pi * t;
    const double x = cx + radius * std::cos(a), y = cy + radius * std::sin(a);
    const auto q32 = [](double v, double lo, double hi) {
      // Scales a coordinate to the full 32-bit range; the clamp catches rounding just past an end.
      // The centre is at 0.5 and becomes 2147483648 under the default rounding.
      return static_cast<uint64_t>(std::nearbyint(std::clamp((v - lo) / (hi - lo), 0.0, 1.0) * 4294967295.0));
    };
    // Flag 0 starts a new triangle, so no vertex is shared. A vertex takes 1 + 4 + 4 + 4 * 2 = 17
    // bytes, the figure reserved above.
    data += '\0';
    put_bytes(data, q32(x, xmin, xmax), 4);
    put_bytes(data, q32(y, ymin, ymax), 4);
    for (double ch : designer_gradient_ink(inks, t))
      put_bytes(data, static_cast<uint64_t>(std::nearbyint(std::clamp(ch, 0.0, 1.0) * 65535.0)), 2);
  };
  for (int j = 0; j < n; ++j) {
    // The centre takes the ink of the wedge's middle, since one point cannot hold all the inks
    // around it. The last wedge ends at t = 1, the same angle as t = 0 but with the last stop's
    // ink, which keeps the seam sharp.
    vertex((j + 0.5) / n, 0);
    vertex(static_cast<double>(j) / n, reach);
    vertex(static_cast<double>(j + 1) / n, reach);
  }
  const std::string packed =
      prep::zlib_compress6(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  QPDFObjectHandle mesh = QPDFObjectHandle::newStream(&pdf);
  mesh.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  auto dict = mesh.getDict();
  dict.replaceKey("/ShadingType", QPDFObjectHandle::newInteger(4));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceCMYK"));
  dict.replaceKey("/BitsPerCoordinate", QPDFObjectHandle::newInteger(32));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(16));
  dict.replaceKey("/BitsPerFlag", QPDFObjectHandle::newInteger(8));
  auto decode = QPDFObjectHandle::newArray();
  // These must be the same limits the vertices were scaled by, or the mesh would shift or stretch.
  // The four 0 to 1 pairs after them restore the ink fractions.
  for (double v : {xmin, xmax, ymin, ymax}) decode.appendItem(QPDFObjectHandle::newReal(v, 10));
  for (int i = 0; i < 4; ++i) {
    decode.appendItem(QPDFObjectHandle::newInteger(0));
    decode.appendItem(QPDFObjectHandle::newInteger(1));
  }
  dict.replaceKey("/Decode", decode);
  return mesh.isIndirect() ? mesh : pdf.makeIndirectObject(mesh);
}

}  // namespace tollmark::designer
