/*
 * Turns the text of a zoom request into a render height and a pixel region, and searches a PDF
 * page for the resolution of its large images. The native height found there can serve as the cap
 * for cap_detail. A region only has meaning together with its height, so capping scales both, and
 * clamp_detail_rect needs the page size at the height that results. Unusable text or an unreadable
 * page gives nullopt, not an exception.
 */
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include "preview/render/detail_geometry.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tollmark::preview {

namespace {

// Accepts surrounding white space and a leading plus, which std::from_chars would refuse, but the
// number must fill the rest: " +12 " gives 12, while "12px", "1.5" and an empty text give nullopt.
std::optional<long long> whole(const std::optional<std::string_view>& raw) {
  if (!raw) return std::nullopt;
  std::string_view s = *raw;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (v > 1000000000000LL || v < -1000000000000LL) return std::nullopt;
  return v;
}

// Integer division cuts towards zero, so negative values are rounded by magnitude: floor_to(-70,
// 64) is -(133 / 64) * 64 = -128. ceil_to mirrors it, so ceil_to(70, 64) is 128.
long long floor_to(long long v, long long step) { return v >= 0 ? v / step * step : -((-v + step - 1) / step) * step; }
long long ceil_to(long long v, long long step) { return -floor_to(-v, step); }

using Matrix = std::array<double, 6>;

// Applies a first, then b, with the translation in the last two slots: a shift of 10 in a under a
// scale of 2 in b ends up as 20.
Matrix mat_mul(const Matrix& a, const Matrix& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

// Tracks the transformation matrix through q, Q and cm, and measures the images drawn by Do. The
// parser delivers operands before their operator, so they are collected until one arrives. Form
// XObjects are not entered, so images inside them do not count.
class NativeWalk : public QPDFObjectHandle::ParserCallbacks {
 public:
  NativeWalk(QPDFObjectHandle xobjects, double page_w, double page_h) : xobjects_(xobjects), pw_(page_w), ph_(page_h) {}
  void handleObject(QPDFObjectHandle obj) override {
    if (!obj.isOperator()) {
      operands_.push_back(obj);
      return;
    }
    const std::string op = obj.getOperatorValue();
    if (op == "q") {
      stack_.push_back(ctm_);
    } else if (op == "Q") {
      if (stack_.empty()) {
        ctm_ = {1, 0, 0, 1, 0, 0};
      } else {
        ctm_ = stack_.back();
        stack_.pop_back();
      }
    } else if (op == "cm" && operands_.size() == 6) {
      Matrix m;
      for (size_t i = 0; i < 6; ++i) {
        if (!operands_[i].isNumber()) throw std::runtime_error("cm operand is not a number");
        m[i] = operands_[i].getNumericValue();
      }
      ctm_ = mat_mul(m, ctm_);
    } else if (op == "Do" && !operands_.empty()) {
      image(operands_[0]);
    }
    // Cleared after unhandled operators too, or their operands would be counted with those of the
    // next cm or Do.
    operands_.clear();
  }
  void handleEOF() override {}
  std::optional<int> best;

 private:
  void image(QPDFObjectHandle name) {
    if (!name.isName() || !xobjects_.isDictionary() || !xobjects_.hasKey(name.getName())) return;
    auto x = xobjects_.getKey(name.getName());
    if (!x.isStream()) return;
    auto d = x.getDict();
    auto subtype = d.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image") return;
    auto wv = d.getKey("/Width"), hv = d.getKey("/Height");
    if ((!wv.isNull() && !wv.isInteger()) || (!hv.isNull() && !hv.isInteger()))
      throw std::runtime_error("an image size is not a number");  // fails the whole search
    const long long px_w = wv.isNull() ? 0 : wv.getIntValue();
    const long long px_h = hv.isNull() ? 0 : hv.getIntValue();
    const auto& [a, b, c, dd, e, f] = ctm_;
    // An image fills the unit square, so the four transformed corners give the box it covers, also
    // when it is rotated or mirrored.
    const double xs[] = {e, a + e, c + e, a + c + e}, ys[] = {f, b + f, dd + f, b + dd + f};
    const double bw = *std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4);
    const double bh = *std::max_element(ys, ys + 4) - *std::min_element(ys, ys + 4);
    if (px_w <= 0 || px_h <= 0 || bw <= 0 || bh <= 0 || bw * bh < RASTER_MIN_COVERAGE * pw_ * ph_) return;
    // Image pixels per page unit, as the geometric mean of both axes: 1700 x 2200 pixels on 612 x
    // 792 units give about 2.78, and times the page height of 792 a native height of 2200.
    const double density = std::sqrt(static_cast<double>(px_w) * static_cast<double>(px_h) / (bw * bh));
    const double native = std::nearbyint(ph_ * density);
    if (!std::isfinite(native) || native > 1e9) return;
    const int n = static_cast<int>(native);
    best = best ? std::max(*best, n) : n;
  }

  QPDFObjectHandle xobjects_;
  double pw_, ph_;
  Matrix ctm_{1, 0, 0, 1, 0, 0};
  std::vector<Matrix> stack_;
  std::vector<QPDFObjectHandle> operands_;
};

}  // namespace

std::optional<int> detail_height(const std::optional<std::string_view>& raw) {
  auto h = whole(raw);
  if (!h || *h <= 0) return std::nullopt;
  // A height of 1234 becomes 1333 / 100 * 100 = 1300.
  const long long up = (*h + DETAIL_HEIGHT_STEP - 1) / DETAIL_HEIGHT_STEP * DETAIL_HEIGHT_STEP;
  return static_cast<int>(std::min<long long>(DETAIL_MAX_HEIGHT, up));
}

std::optional<DetailRect> detail_rect(const std::optional<std::string_view>& x0, const std::optional<std::string_view>& y0,
                                      const std::optional<std::string_view>& x1, const std::optional<std::string_view>& y1) {
  auto a = whole(x0), b = whole(y0), c = whole(x1), d = whole(y1);
  if (!a || !b || !c || !d) return std::nullopt;
  DetailRect r{std::max(0LL, *a), std::max(0LL, *b), *c, *d};
  // Tested before snapping, which would widen a reversed range such as 10 to 5 into the full tile
  // 0 to 64.
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return std::nullopt;
  r.x0 = floor_to(r.x0, DETAIL_TILE);
  r.y0 = floor_to(r.y0, DETAIL_TILE);
  r.x1 = ceil_to(r.x1, DETAIL_TILE);
  r.y1 = ceil_to(r.y1, DETAIL_TILE);
  if ((r.x1 - r.x0) * (r.y1 - r.y0) > DETAIL_MAX_PIXELS) return std::nullopt;
  return r;
}

std::pair<int, DetailRect> cap_detail(int height, DetailRect rect, std::optional<int> cap) {
  if (!cap || *cap == 0 || height <= *cap) return {height, rect};
  const double f = static_cast<double>(*cap) / height;
  // Rounds outward so the scaled region still covers the requested one: from height 3000 to 2000,
  // columns 64 to 128 become 42 to 86. The result need not lie on the tile grid any more.
  return {*cap,
          DetailRect{static_cast<long long>(std::floor(rect.x0 * f)), static_cast<long long>(std::floor(rect.y0 * f)),
                     static_cast<long long>(std::ceil(rect.x1 * f)), static_cast<long long>(std::ceil(rect.y1 * f))}};
}

std::optional<DetailRect> clamp_detail_rect(DetailRect rect, long long page_px_width, long long page_px_height) {
  rect.x1 = std::min(rect.x1, page_px_width);
  rect.y1 = std::min(rect.y1, page_px_height);
  if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return std::nullopt;
  return rect;
}

std::optional<int> raster_native_height(QPDF& pdf, int page_index) {
  try {
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // An index outside the document, a negative one included, makes at() throw, which the handler
    // below turns into nullopt.
    auto page = pages.at(static_cast<size_t>(page_index));
    auto dict = page.getObjectHandle();
    auto box = dict.getKey("/CropBox");
    if (!box.isArray() || box.getArrayNItems() == 0) box = page.getMediaBox();
    if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
      if (!box.getArrayItem(i).isNumber()) return std::nullopt;
      v[i] = box.getArrayItem(i).getNumericValue();
    }
    const double pw = std::fabs(v[2] - v[0]), ph = std::fabs(v[3] - v[1]);
    if (pw <= 0 || ph <= 0) return std::nullopt;
    auto contents = dict.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) streams.push_back(contents);
    if (contents.isArray())
      for (auto& s : contents.aitems()) streams.push_back(s);
    long long declared = 0;
    for (auto& s : streams) {
      if (!s.isStream()) throw std::runtime_error("content is not a stream");
      auto len = s.getDict().getKey("/Length");
      if (!len.isNull() && !len.isInteger()) return std::nullopt;
      if (!len.isNull()) declared += len.getIntValue();
    }
    if (declared > RASTER_MAX_CONTENT_BYTES) return std::nullopt;
    auto res = dict.getKey("/Resources");
    auto xobjects = res.isDictionary() ? res.getKey("/XObject") : QPDFObjectHandle::newNull();
    NativeWalk walk(xobjects, pw, ph);
    // One walk takes the streams in order because together they form one program: a matrix set in
    // the first still holds in the second.
    for (auto& s : streams) QPDFObjectHandle::parseContentStream(s, &walk);
    return walk.best;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tollmark::preview
