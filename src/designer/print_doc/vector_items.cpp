/*
 * Turns vector items of a checked document into PDF content and works out where that content
 * repeats across the page's wrap seam. An item is first read into a VectorItem, whose path text is
 * converted when its operators are made; the box from that conversion goes to the gradient
 * callback and is then grown by the stroke's reach. The wrap functions share one range of
 * candidate page-width shifts and one overlap test, so the listed offsets and their count agree.
 * The form function wraps finished content as an XObject and does not look inside it.
 */
#include "designer/print_doc/vector_items.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "designer/print_doc/pdf_number.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/print_doc/svg_path.hpp"
#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"

namespace tollmark::designer {
namespace {

// The PDF line cap and line join numbers; any other word falls to 0, a butt cap or a miter join.
int cap_number(const std::string& cap) { return cap == "round" ? 1 : cap == "square" ? 2 : 0; }
int join_number(const std::string& join) { return join == "round" ? 1 : join == "bevel" ? 2 : 0; }

// All four keys must be present, as find answers nullptr for a missing one and the result is used
// at once.
Ink ink_of(const PrintValue& v) {
  return {static_cast<int>(v.find("c")->number), static_cast<int>(v.find("m")->number),
          static_cast<int>(v.find("y")->number), static_cast<int>(v.find("k")->number)};
}

}  // namespace

double designer_stroke_reach(double width_pt, std::string_view join, std::string_view cap, double miter_limit) {
  // A miter tip can reach half the width times the miter limit, and a square cap's corner half the
  // width times the square root of 2. At 7.2 pt with miter joins and a limit of 10 the reach is
  // 0.05 * 10 = 0.5 inch.
  const double join_factor = join == "miter" ? miter_limit : 1.0;
  const double cap_factor = cap == "square" ? std::numbers::sqrt2 : 1.0;
  return width_pt / 72.0 / 2 * std::max(join_factor, cap_factor);
}

VectorItem designer_vector_item_of(const PrintValue& item, size_t index) {
  VectorItem out;
  out.d = item.find("d")->text;
  if (const PrintValue* rule = item.find("fill_rule")) out.fill_rule = rule->text;
  // A fill of null counts as no fill, as does a missing one; the stroke below is read the same
  // way.
  if (const PrintValue* fill = item.find("fill"); fill && fill->kind != PrintValue::Kind::Null) {
    if (const PrintValue* g = fill->find("gradient")) {
      GradientFill gradient{index, std::nullopt};
      if (const PrintValue* m = g->find("matrix")) gradient.matrix = designer_matrix_of(*m);
      out.fill = gradient;
    } else {
      out.fill = ink_of(*fill);
    }
  }
  if (const PrintValue* s = item.find("stroke"); s && s->kind != PrintValue::Kind::Null) {
    // Starts from Stroke's defaults, and optional keys overwrite them just when present. The ink
    // and the width are required.
    Stroke stroke;
    stroke.ink = ink_of(*s->find("ink"));
    stroke.width_pt = s->find("width_pt")->number;
    if (const PrintValue* v = s->find("cap")) stroke.cap = v->text;
    if (const PrintValue* v = s->find("join")) stroke.join = v->text;
    if (const PrintValue* v = s->find("miter_limit")) stroke.miter_limit = v->number;
    if (const PrintValue* v = s->find("dash_pt"))
      for (const PrintValue& len : v->items) stroke.dash_pt.push_back(len.number);
    out.stroke = std::move(stroke);
  }
  return out;
}

std::string designer_cmyk(const Ink& ink) {
  std::string out;
  for (int v : {ink.c, ink.m, ink.y, ink.k}) {
    if (!out.empty()) out += ' ';
    append_designer_num(out, v / 100.0);
  }
  return out;
}

std::optional<std::pair<std::string, Box>> designer_item_ops(const VectorItem& item, const ShadeCallback& shade) {
  const bool has_fill = !std::holds_alternative<std::monostate>(item.fill);
  // Tested before the path is converted, so the path of an item that paints nothing is never
  // checked.
  if (!has_fill && !item.stroke) return std::nullopt;
  auto [path, box] = designer_svg_to_pdf(item.d);
  const GradientFill* gradient = std::get_if<GradientFill>(&item.fill);

  std::vector<std::string> paint;
  double reach = 0;
  // k sets the fill colour and K, below, the stroke colour. A gradient adds nothing here, so with
  // a gradient fill the list holds the stroke's settings alone.
  if (const Ink* ink = std::get_if<Ink>(&item.fill)) paint.push_back(designer_cmyk(*ink) + " k");
  if (item.stroke) {
    const Stroke& s = *item.stroke;
    // Points become inches, the unit of the path's coordinates.
    const double w = s.width_pt / 72.0;
    std::string line = designer_cmyk(s.ink) + " K " + designer_num(w) + " w " + std::to_string(cap_number(s.cap)) +
                       " J " + std::to_string(join_number(s.join)) + " j " + designer_num(s.miter_limit) + " M";
    // PDF does not allow a dash array of zeros only, so such a list leaves the line solid, as an
    // empty one does.
    if (std::any_of(s.dash_pt.begin(), s.dash_pt.end(), [](double v) { return v > 0; })) {
      line += " [";
      for (size_t i = 0; i < s.dash_pt.size(); ++i) {
        if (i) line += ' ';
        append_designer_num(line, s.dash_pt[i] / 72.0);
      }
      line += "] 0 d";
    }
    paint.push_back(std::move(line));
    reach = designer_stroke_reach(s.width_pt, s.join, s.cap, s.miter_limit);
  }
  const bool even_odd = item.fill_rule == "evenodd";
  const auto joined = [&paint] {
    std::string out;
    for (const auto& p : paint) {
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  };

  std::string text;
  if (!gradient) {
    // B fills and then strokes the same path in one operator; the star selects the even-odd rule.
    const char* op = has_fill && item.stroke ? (even_odd ? "B*" : "B") : item.stroke ? "S" : (even_odd ? "f*" : "f");
    // Colours and line settings come before the path, because PDF allows no such operators between
    // building a path and painting it.
    text = "q " + joined() + "\n" + path + "\n" + op + " Q";
  } else {
    if (!shade) throw DesignerValueError("a gradient fill needs a shading");
    // The callback gets the path's own box, before the stroke's reach is added.
    const std::string name = shade(*gradient, box);
    const std::string matrix = gradient->matrix ? " " + designer_cm(*gradient->matrix) : "";
    // The path becomes the clip, n ends it unpainted, and sh fills the clip. The matrix follows
    // the clip, so it moves the shading and not the outline. The stroke comes in a second q ... Q,
    // where the clip no longer cuts off its outer half.
    text = "q\n" + path + "\n" + (even_odd ? "W*" : "W") + " n" + matrix + " /" + name + " sh Q";
    if (item.stroke) text += "\nq " + joined() + "\n" + path + "\nS Q";
  }
  // With no stroke the reach is 0 and the box is the path's own.
  const Box grown{box.x0 - reach, box.y0 - reach, box.x1 + reach, box.y1 + reach};
  for (double v : {grown.x0, grown.y0, grown.x1, grown.y1})
    if (!std::isfinite(v)) throw DesignerValueError(NOT_FINITE);
  return std::pair{std::move(text), grown};
}

Box designer_union(const std::vector<Box>& boxes) {
  // at() throws std::out_of_range for an empty list.
  Box out = boxes.at(0);
  for (const Box& b : boxes) {
    out.x0 = std::min(out.x0, b.x0);
    out.y0 = std::min(out.y0, b.y0);
    out.x1 = std::max(out.x1, b.x1);
    out.y1 = std::max(out.y1, b.y1);
  }
  return out;
}

WrapRange designer_wrap_range(double x0, double x1, double width, double shift) {
  for (double v : {x0, x1, width, shift})
    if (!std::isfinite(v)) throw DesignerValueError(NOT_FINITE);
  if (!(width > 0)) throw DesignerValueError("a page width above 0");
  // For art from 8 to 12 on a width of 10, lo = floor(-1.2) = -2 and hi = ceil(0.2) = 1. Of these
  // only -1 and 0 show, so the ends are candidates that the overlap test still has to pass.
  const double lo = std::floor((0 - (x1 + shift)) / width);
  const double hi = std::ceil((width - (x0 + shift)) / width);
  // Far from 0 the whole numbers thin out among the doubles: only a range of exact whole numbers is
  // counted, and only a short one.
  constexpr double EXACT = 9007199254740992.0;  // 2^53
  // The comparison is negated so that infinities and NaN from an overflowing sum or quotient fail
  // it too; the casts below need values that fit.
  if (!(std::abs(lo) < EXACT && std::abs(hi) < EXACT) || hi - lo > DESIGNER_WRAP_MAX_COPIES)
    throw DesignerValueError("art reaches across too many page widths");
  return WrapRange{static_cast<int64_t>(lo), static_cast<int64_t>(hi)};
}

namespace {

// Whether the copy of art spanning x0..x1 at the k-th page width overlaps the open band 0..width.
bool wrap_copy_shown(double x0, double x1, double width, double shift, int64_t k) {
  const double at = static_cast<double>(k) * width;
  // Both comparisons are strict, so a copy that merely touches an edge of the page is not drawn.
  return (x0 + shift) + at < width && (x1 + shift) + at > 0;
}

}  // namespace

std::vector<double> designer_wrap_offsets(double x0, double x1, double width, double shift) {
  const WrapRange range = designer_wrap_range(x0, x1, width, shift);
  std::vector<double> out;
  for (int64_t k = range.lo; k <= range.hi; ++k)
    if (wrap_copy_shown(x0, x1, width, shift, k)) out.push_back(shift + static_cast<double>(k) * width);
  return out;
}

int64_t designer_wrap_copies(double x0, double x1, double width, double shift) {
  // The copies shown are one run of the range, which holds a copy or two more at each end: those
  // are stepped over, and the run between counted.
  const WrapRange range = designer_wrap_range(x0, x1, width, shift);
  // When no copy shows, first ends one past last and the count is 0, as for art of no width lying
  // on the seam.
  int64_t first = range.lo, last = range.hi;
  while (first <= last && !wrap_copy_shown(x0, x1, width, shift, first)) ++first;
  while (last >= first && !wrap_copy_shown(x0, x1, width, shift, last)) --last;
  return last - first + 1;
}

QPDFObjectHandle designer_form(QPDF& pdf, const std::string& content, const Box& box, QPDFObjectHandle resources,
                               bool group) {
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, content);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  // A viewer clips a form to its /BBox, so the box passed in must already include the reach of any
  // stroke.
  dict.replaceKey("/BBox", pdf::real_array({box.x0, box.y0, box.x1, box.y1}));
  dict.replaceKey("/Resources", resources);
  if (group) {
    QPDFObjectHandle g = QPDFObjectHandle::newDictionary();
    g.replaceKey("/S", QPDFObjectHandle::newName("/Transparency"));
    g.replaceKey("/CS", QPDFObjectHandle::newName("/DeviceCMYK"));
    g.replaceKey("/I", QPDFObjectHandle::newBool(false));
    g.replaceKey("/K", QPDFObjectHandle::newBool(false));
    dict.replaceKey("/Group", g);
  }
  // The form must be indirect, since a stream cannot be a direct object in a PDF.
  return form.isIndirect() ? form : pdf.makeIndirectObject(form);
}

}  // namespace tollmark::designer
