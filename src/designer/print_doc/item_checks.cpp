// Checks of inks, gradients, path data, fill rules and strokes.
#include <algorithm>
#include <array>
#include <cmath>

#include "designer/print_doc/print_check.hpp"

namespace tollmark::designer {
namespace {

// Joins an error path: "fill" and "c" give "fill.c", while an empty `where` gives just "c",
// without a leading point.
std::string at(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

// Both ends count as inside. A null pointer, a non-number or a value that is not finite gives
// false, so a missing key fails like a bad one.
bool number_in(const PrintValue* v, double lo, double hi) {
  return v && designer_is_number(*v) && v->number >= lo && v->number <= hi;
}

// Null gives false, so callers test an optional key for presence first.
bool text_in(const PrintValue* v, std::initializer_list<std::string_view> names) {
  return v && v->is_string() && std::find(names.begin(), names.end(), v->text) != names.end();
}

// Looks the byte up in a table built on the first call. The arc letters A and a are not in it,
// which is how arcs are refused; a byte of 128 or more fails too.
bool path_char(unsigned char c) {
  static const auto table = [] {
    std::array<bool, 256> t{};
    for (unsigned char ch : std::string_view("MLHVCSQTZmlhvcsqtz0123456789eE.,+- \t\r\n")) t[ch] = true;
    return t;
  }();
  return table[c];
}

}  // namespace

void designer_only(const PrintValue& obj, std::initializer_list<std::string_view> allowed, const std::string& where) {
  if (!obj.is_object()) throw DesignerPrintError(where, "not an object");
  // Of several unknown keys the one lowest in byte order is reported, so the error does not depend
  // on the order of members: "z" before "b" still names "b".
  const std::string* first = nullptr;
  for (const auto& [k, v] : obj.members)
    if (std::find(allowed.begin(), allowed.end(), k) == allowed.end() && (!first || k < *first)) first = &k;
  if (first) throw DesignerPrintError(at(where, *first), "not in the contract");
}

// Reports the first missing key in the order of `keys`. Once it returns, callers may dereference
// find() for those keys.
void designer_need(const PrintValue& obj, std::initializer_list<std::string_view> keys, const std::string& where) {
  for (std::string_view k : keys)
    if (!obj.find(k)) throw DesignerPrintError(at(where, k), "missing");
}

// Infinities and NaN are refused along with other kinds, so the arithmetic after a check works on
// finite values.
bool designer_is_number(const PrintValue& v) {
  return (v.kind == PrintValue::Kind::Integer || v.kind == PrintValue::Kind::Float) && std::isfinite(v.number);
}

// Tests the size and the characters, not the grammar: "M M" passes.
void designer_check_path(const PrintValue& d, const std::string& where) {
  constexpr const char* why = "SVG path data without arcs";
  if (!d.is_string() || d.text.empty()) throw DesignerPrintError(where, why);
  // Every allowed character is ASCII, so bytes and characters count alike once all are allowed.
  if (d.text.size() > DESIGNER_MAX_PATH) {
    size_t chars = 0;
    // Counts the bytes that start a UTF-8 character; continuation bytes have the form 10xxxxxx, so
    // a two-byte character adds 1.
    for (unsigned char c : d.text) chars += (c & 0xC0) != 0x80;
    if (chars > DESIGNER_MAX_PATH) throw DesignerPrintError(where, why);
  }
  for (unsigned char c : d.text)
    if (!path_char(c)) throw DesignerPrintError(where, why);
}

void designer_check_fill_rule(const PrintValue& item, const std::string& where) {
  const PrintValue* rule = item.find("fill_rule");
  if (rule && !text_in(rule, {"nonzero", "evenodd"})) throw DesignerPrintError(where + ".fill_rule", "nonzero or evenodd");
}

void designer_check_ink(const PrintValue& ink, const std::string& where) {
  designer_only(ink, {"c", "m", "y", "k"}, where);
  designer_need(ink, {"c", "m", "y", "k"}, where);
  for (std::string_view ch : {"c", "m", "y", "k"}) {
    const PrintValue* v = ink.find(ch);
    // A fraction such as 12.5 is refused here, though the stops of a gradient accept it.
    if (!v->is_integer() || !number_in(v, 0, 100)) throw DesignerPrintError(at(where, ch), "a whole percent 0 to 100");
  }
}

void designer_check_gradient(const PrintValue& fill, const std::string& where) {
  designer_only(fill, {"gradient"}, where);
  const std::string g_path = where + ".gradient";
  const PrintValue& g = *fill.find("gradient");
  designer_only(g, {"type", "from", "to", "stops", "matrix"}, g_path);
  designer_need(g, {"type", "from", "to", "stops"}, g_path);
  if (!text_in(g.find("type"), {"linear", "radial", "angle"}))
    throw DesignerPrintError(g_path + ".type", "linear, radial or angle");
  for (std::string_view key : {"from", "to"}) {
    const PrintValue* p = g.find(key);
    // The order matters: kind and length are settled before the items are read. Equal points pass,
    // and designer_shading refuses them later for linear and radial gradients.
    if (!p->is_array() || p->items.size() != 2 ||
        !std::all_of(p->items.begin(), p->items.end(), [](const PrintValue& x) { return number_in(&x, -1000, 1000); }))
      throw DesignerPrintError(at(g_path, key), "[x, y] in inches");
  }
  if (const PrintValue* m = g.find("matrix")) {
    const auto entry_ok = [](const PrintValue& x) { return number_in(&x, -100000, 100000); };
    // The determinant is computed last, when six finite entries are certain. Entries 1, 2, 2, 4
    // give 1 * 4 - 2 * 2 = 0 and are refused, because designer_invert divides by that value.
    if (!m->is_array() || m->items.size() != 6 || !std::all_of(m->items.begin(), m->items.end(), entry_ok) ||
        std::abs(m->items[0].number * m->items[3].number - m->items[1].number * m->items[2].number) < 1e-9)
      throw DesignerPrintError(g_path + ".matrix", "[a, b, c, d, e, f], invertible");
  }
  const PrintValue* stops = g.find("stops");
  if (!stops->is_array() || stops->items.size() < 2 || stops->items.size() > 256)
    throw DesignerPrintError(g_path + ".stops", "2 to 256 stops");
  double running = 0;
  for (size_t i = 0; i < stops->items.size(); ++i) {
    const PrintValue& stop = stops->items[i];
    const std::string s_path = g_path + ".stops[" + std::to_string(i) + "]";
    designer_only(stop, {"at", "c", "m", "y", "k"}, s_path);
    designer_need(stop, {"at", "c", "m", "y", "k"}, s_path);
    const PrintValue* pos = stop.find("at");
    if (!number_in(pos, 0, 1)) throw DesignerPrintError(s_path + ".at", "0 to 1");
    for (std::string_view ch : {"c", "m", "y", "k"})
      if (!number_in(stop.find(ch), 0, 100)) throw DesignerPrintError(at(s_path, ch), "a percent 0 to 100");
    // Equal positions pass and make a hard step, so 0, 0.5, 0.5, 1 is accepted, while 0.6 followed
    // by 0.4 fails at stops[1].at. designer_gradient_ink and designer_gradient_function rely on
    // this order.
    if (pos->number < running) throw DesignerPrintError(s_path + ".at", "never before the stop ahead of it");
    running = pos->number;
  }
}

// Only the ink and the width are required; the other keys are tested just when present, and no
// default is filled in here.
void designer_check_stroke(const PrintValue& stroke, const std::string& where) {
  designer_only(stroke, {"ink", "width_pt", "cap", "join", "miter_limit", "dash_pt"}, where);
  designer_need(stroke, {"ink", "width_pt"}, where);
  designer_check_ink(*stroke.find("ink"), where + ".ink");
  const PrintValue* width = stroke.find("width_pt");
  // number_in accepts its lower end, so a width of 0 needs its own test.
  if (!number_in(width, 0, 1000) || width->number == 0) throw DesignerPrintError(where + ".width_pt", "above 0, at most 1000");
  if (const PrintValue* cap = stroke.find("cap"); cap && !text_in(cap, {"butt", "round", "square"}))
    throw DesignerPrintError(where + ".cap", "butt, round or square");
  if (const PrintValue* join = stroke.find("join"); join && !text_in(join, {"miter", "round", "bevel"}))
    throw DesignerPrintError(where + ".join", "miter, round or bevel");
  if (const PrintValue* limit = stroke.find("miter_limit"); limit && !number_in(limit, 1, 100))
    throw DesignerPrintError(where + ".miter_limit", "1 to 100");
  if (const PrintValue* dash = stroke.find("dash_pt")) {
    // An empty list passes, and a length of 0 is allowed.
    if (!dash->is_array() || dash->items.size() > 16 ||
        !std::all_of(dash->items.begin(), dash->items.end(), [](const PrintValue& x) { return number_in(&x, 0, 10000); }))
      throw DesignerPrintError(where + ".dash_pt", "up to 16 lengths, 0 to 10000");
  }
}

}  // namespace tollmark::designer
