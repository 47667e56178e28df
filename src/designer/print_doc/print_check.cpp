// The walk of a whole print document: document keys, layers of the three kinds, plate layers and
// the spot plates, in a fixed order.
#include "designer/print_doc/print_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "designer/print_doc/geometry.hpp"
#include "designer/print_doc/svg_path.hpp"
#include "designer/print_doc/vector_items.hpp"

namespace tollmark::designer {
namespace {

// A null pointer gives false, so callers can pass the result of find() directly and a missing key
// fails like a bad one. The ranges are plain ASCII, which keeps the answer independent of the
// locale and makes max_len a count of characters as well as bytes.
bool token_of(const PrintValue* v, size_t max_len) {
  if (!v || !v->is_string() || v->text.empty() || v->text.size() > max_len) return false;
  return std::all_of(v->text.begin(), v->text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}
bool layer_id(const PrintValue* v) { return token_of(v, 64); }
bool tile_layer_id(const PrintValue* v) { return token_of(v, 48); }
bool place_id(const PrintValue* v) {
  return v && v->is_string() && v->text.size() == 32 &&
         std::all_of(v->text.begin(), v->text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Both bounds are inclusive; callers that need an open lower end, such as a width above 0, test
// for equality themselves.
bool number_in(const PrintValue* v, double lo, double hi) {
  return v && designer_is_number(*v) && v->number >= lo && v->number <= hi;
}
bool whole_in(const PrintValue* v, double lo, double hi) { return v && v->is_integer() && number_in(v, lo, hi); }

// Counts the bytes that start a character by skipping UTF-8 continuation bytes (10xxxxxx): "é" is
// the bytes C3 A9 and counts as one. This is right only for valid UTF-8, which the JSON reader
// insists on.
size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// `layer` and `mask` ids, then the pixel size of a raster or plate layer.
void check_pixels(const PrintValue& layer, const std::string& p) {
  for (std::string_view key : {"layer", "mask"}) {
    const PrintValue* v = layer.find(key);
    if (v && !tile_layer_id(v)) throw DesignerPrintError(p + "." + std::string(key), "a tile layer id");
  }
  // Read without a null test: callers must have run designer_need for "pixels" first.
  const PrintValue* px = layer.find("pixels");
  if (!px->is_array() || px->items.size() != 2 || !whole_in(&px->items[0], 1, DESIGNER_MAX_PIXELS) ||
      !whole_in(&px->items[1], 1, DESIGNER_MAX_PIXELS))
    throw DesignerPrintError(p + ".pixels", "[width, height] in whole pixels");
  // The sides were bounded just above, so the product is at most 65536 * 65536 = 2^32, which a
  // double holds exactly. 20000 by 10000 lands on the limit and passes; 20000 by 10001 is refused.
  if (px->items[0].number * px->items[1].number > DESIGNER_MAX_LAYER_PIXELS)
    throw DesignerPrintError(p + ".pixels", "more than 200000000 pixels");
}

// The bounds of path data, refused at `where` when it does not convert or a point lies beyond the
// coordinate bound.
Box path_box(const PrintValue& d, const std::string& where) {
  Box b;
  try {
    b = designer_svg_bounds(d.text);
  } catch (const DesignerValueError& e) {
    // The path code knows the reason but not the place, so its error is raised again with the
    // field path added.
    throw DesignerPrintError(where, e.what());
  }
  // Testing the four extremes bounds the points between them. The negated comparison also refuses
  // NaN, which a plain "greater than" would let through.
  for (double v : {b.x0, b.y0, b.x1, b.y1})
    if (!(std::abs(v) <= DESIGNER_MAX_COORD_IN)) throw DesignerPrintError(where, "points from -1000 to 1000 inches");
  return b;
}

// The box a raster, pdf or plate layer covers once turned.
Box layer_box(const PrintValue& layer) {
  // A missing key reads as 0. That matters for angle_deg, which is optional; the position and size
  // keys have been required and range-checked by the time this runs.
  const auto num = [&](std::string_view key) {
    const PrintValue* v = layer.find(key);
    return v && designer_is_number(*v) ? v->number : 0.0;
  };
  return designer_box_matrix(LayerBox{num("x_in"), num("y_in"), num("width_in"), num("height_in"), num("angle_deg")})
      .second;
}

// The copies of art that the wrap seam draws, counted in whole numbers: each drawing (a layer, a
// plate's paths) and the document in all draw at most DESIGNER_MAX_ART_REPEATS.
class WrapCopies {
 public:
  // `shift` is the seam offset already reduced to one page width; the caller does that reduction.
  WrapCopies(double width, double shift) : width_(width), shift_(shift) {}

  // The copies of art spanning `box`, refused at `field` beyond the bound.
  int64_t of(const Box& box, const std::string& field) const {
    // Starts one above the bound, so that when designer_wrap_copies throws, the count left here is
    // refused by the same test as a real count that is too large.
    int64_t count = DESIGNER_MAX_ART_REPEATS + 1;
    try {
      count = designer_wrap_copies(box.x0, box.x1, width_, shift_);
    } catch (const DesignerValueError&) {
    }
    if (count > DESIGNER_MAX_ART_REPEATS) throw DesignerPrintError(field, "art drawn more than " + LIMIT + " times");
    return count;
  }
  // Adds a drawing's copies to the document's, refused at `field` beyond the bound of all.
  void add(const Box& box, const std::string& field) {
    // of() refuses a single drawing above the bound before it is added, so the sum stays below
    // twice the bound when it is tested and cannot overflow.
    total_ += of(box, field);
    if (total_ > DESIGNER_MAX_ART_REPEATS) throw DesignerPrintError(field, "art drawn more than " + LIMIT + " times in all");
  }

 private:
  inline static const std::string LIMIT = std::to_string(DESIGNER_MAX_ART_REPEATS);
  double width_, shift_;
  int64_t total_ = 0;
};

// The union of the boxes a drawing's parts paint, each part checked against the bound of copies.
class ArtBox {
 public:
  void add(const Box& part, const WrapCopies& copies, const std::string& field) {
    // The check is made on the union so far and not on the part alone, so two small paths far
    // apart count the whole span between them. The error names the part that pushed the span over
    // the bound.
    box_ = box_ ? designer_union({*box_, part}) : part;
    copies.of(*box_, field);
  }
  const std::optional<Box>& box() const { return box_; }

 private:
  std::optional<Box> box_;
};

// A macro because the keys are spliced into braced initializer lists beside others, which a named
// array could not do.
#define BOX_KEYS "x_in", "y_in", "width_in", "height_in", "angle_deg"

}  // namespace

// Missing keys are skipped, since which ones are required is the caller's designer_need to decide.
// Rows marked strict also refuse their lower bound: a width of 0 fails, while an x of -200 passes.
void designer_check_box(const PrintValue& layer, const std::string& where) {
  struct Row {
    std::string_view key;
    double lo, hi;
    bool strict;
    const char* why;
  };
  static constexpr Row rows[] = {{"x_in", -200, 200, false, "-200 to 200"},
                                 {"y_in", -200, 200, false, "-200 to 200"},
                                 {"width_in", 0, 200, true, "0 to 200"},
                                 {"height_in", 0, 200, true, "0 to 200"},
                                 {"angle_deg", -360, 360, false, "-360 to 360"}};
  for (const Row& r : rows) {
    const PrintValue* v = layer.find(r.key);
    if (!v) continue;
    if (!number_in(v, r.lo, r.hi) || (r.strict && v->number == r.lo))
      throw DesignerPrintError(where + "." + std::string(r.key), r.why);
  }
}

// The order of the steps is part of the behaviour, because it decides which fault of several is
// reported. It also carries dependencies: page size and seam are needed to count copies, and the
// layers and plate layers must be walked before the plates that refer to them by id.
void designer_print_check(const PrintValue& doc) {
  designer_only(doc, {"format", "version", "name", "part_id", "width_in", "height_in", "seam_offset_in", "layers",
                      "plate_layers", "plates"},
                "");
  // Later code dereferences find() for these keys without a null test and relies on this line.
  designer_need(doc, {"format", "version", "width_in", "height_in", "layers", "plates"}, "");
  const PrintValue* format = doc.find("format");
  if (!format->is_string() || format->text != DESIGNER_PRINT_FORMAT)
    throw DesignerPrintError("format", std::string(DESIGNER_PRINT_FORMAT));
  const PrintValue* version = doc.find("version");
  // Compared by value and not by kind, so 2.0 is accepted as well as 2.
  if (!designer_is_number(*version) || (version->number != 1 && version->number != 2 && version->number != 3))
    throw DesignerPrintError("version", "1, 2 or 3");
  for (auto [key, limit] : {std::pair<std::string_view, size_t>{"name", 200}, {"part_id", 128}}) {
    const PrintValue* v = doc.find(key);
    if (v && (!v->is_string() || code_points(v->text) > limit))
      throw DesignerPrintError(std::string(key), "text up to " + std::to_string(limit) + " characters");
  }
  for (std::string_view key : {"width_in", "height_in"}) {
    const PrintValue* v = doc.find(key);
    if (!number_in(v, 0, DESIGNER_MAX_IN) || v->number == 0)
      throw DesignerPrintError(std::string(key), "above 0, at most 100");
  }
  if (const PrintValue* seam = doc.find("seam_offset_in"); seam && !number_in(seam, -DESIGNER_MAX_IN, DESIGNER_MAX_IN))
    throw DesignerPrintError("seam_offset_in", "-100 to 100");
  const double page_width = doc.find("width_in")->number;
  const PrintValue* seam_value = doc.find("seam_offset_in");
  const double seam = seam_value ? seam_value->number : 0;
  // Brings the seam into one page width: for a width of 10 and a seam of -3, floor(-0.3) is -1 and
  // the shift becomes 7. The width was checked to be above 0, so the division is sound.
  WrapCopies copies(page_width, seam - page_width * std::floor(seam / page_width));

  const PrintValue* layers = doc.find("layers");
  if (!layers->is_array() || layers->items.size() > DESIGNER_MAX_LAYERS) throw DesignerPrintError("layers", "a list");
  // Ids that a plate's "from" may name: raster and pdf layers here, plate layers further down. The
  // views point into `doc`, which must outlive the set and stay unchanged.
  std::unordered_set<std::string_view> sources;
  for (size_t n = 0; n < layers->items.size(); ++n) {
    const PrintValue& layer = layers->items[n];
    const std::string p = "layers[" + std::to_string(n) + "]";
    // Tested here because "kind" is read before designer_only gets to see the layer.
    if (!layer.is_object()) throw DesignerPrintError(p, "not an object");
    const PrintValue* kind = layer.find("kind");
    // A missing kind or one that is not text becomes an empty view and falls through to the kind
    // error below.
    const std::string_view k = kind && kind->is_string() ? std::string_view(kind->text) : std::string_view();
    if (k == "vector") {
      designer_only(layer, {"id", "kind", "blend", "opacity", "overprint", "items"}, p);
      if (const PrintValue* o = layer.find("overprint"); o && o->kind != PrintValue::Kind::Bool)
        throw DesignerPrintError(p + ".overprint", "true or false");
      designer_need(layer, {"id", "kind", "items"}, p);
    } else if (k == "raster") {
      designer_only(layer, {"id", "kind", "layer", "mask", "pixels", "blend", "opacity", BOX_KEYS}, p);
      designer_need(layer, {"id", "kind", "layer", "pixels", "x_in", "y_in", "width_in", "height_in"}, p);
      check_pixels(layer, p);
      designer_check_box(layer, p);
    } else if (k == "pdf") {
      designer_only(layer, {"id", "kind", "place", "page", "blend", "opacity", BOX_KEYS}, p);
      designer_need(layer, {"id", "kind", "place", "page", "x_in", "y_in", "width_in", "height_in"}, p);
      if (!place_id(layer.find("place"))) throw DesignerPrintError(p + ".place", "a place id");
      const PrintValue* page = layer.find("page");
      // Only the lower bound can be checked here; whether the file has that many pages is found
      // when designer_pdf_form opens its page list.
      if (!page->is_integer() || !(page->number >= 1)) throw DesignerPrintError(p + ".page", "a page number");
      designer_check_box(layer, p);
    } else {
      throw DesignerPrintError(p + ".kind", "vector, raster or pdf");
    }
    // Each of the three branches above has required "id", so the pointer is not null.
    const PrintValue* id = layer.find("id");
    if (!layer_id(id)) throw DesignerPrintError(p + ".id", "a short token");
    if (const PrintValue* b = layer.find("blend");
        b && !(b->is_string() && !designer_blend_name(b->text).empty()))
      throw DesignerPrintError(p + ".blend", "one of the 16 blend modes");
    if (const PrintValue* o = layer.find("opacity"); o && !number_in(o, 0, 1))
      throw DesignerPrintError(p + ".opacity", "0 to 1");
    // Layers placed by a box are finished here: their turned box is counted and their id becomes a
    // possible plate source. Vector layers go on to their items and are not offered as sources.
    if (k != "vector") {
      copies.add(layer_box(layer), p + ".width_in");
      sources.insert(id->text);
      continue;
    }
    const PrintValue* items = layer.find("items");
    if (!items->is_array() || items->items.size() > DESIGNER_MAX_ITEMS) throw DesignerPrintError(p + ".items", "a list");
    ArtBox art;
    for (size_t i = 0; i < items->items.size(); ++i) {
      const PrintValue& item = items->items[i];
      const std::string q = p + ".items[" + std::to_string(i) + "]";
      designer_only(item, {"d", "fill_rule", "fill", "stroke"}, q);
      designer_need(item, {"d"}, q);
      designer_check_path(*item.find("d"), q + ".d");
      designer_check_fill_rule(item, q);
      // An explicit null means the same as no fill. Anything without a "gradient" key, including a
      // value that is not an object, goes to the ink check to be judged there.
      if (const PrintValue* fill = item.find("fill"); fill && fill->kind != PrintValue::Kind::Null) {
        if (fill->is_object() && fill->find("gradient")) designer_check_gradient(*fill, q + ".fill");
        else designer_check_ink(*fill, q + ".fill");
      }
      const PrintValue* stroke = item.find("stroke");
      if (stroke && stroke->kind == PrintValue::Kind::Null) stroke = nullptr;
      if (stroke) designer_check_stroke(*stroke, q + ".stroke");
      // Computed before the test for unpainted items, so points out of range are refused even in a
      // path that draws nothing.
      const Box path = path_box(*item.find("d"), q + ".d");
      const PrintValue* fill = item.find("fill");
      if ((!fill || fill->kind == PrintValue::Kind::Null) && !stroke) continue;  // it paints nothing
      double reach = 0;
      if (stroke) {
        // Supplies the defaults for keys the stroke leaves out: miter join, butt cap and a miter
        // limit of 10. It reads the values without testing them, so designer_check_stroke has to
        // come first.
        const auto text_or = [&](std::string_view key, std::string_view fallback) {
          const PrintValue* v = stroke->find(key);
          return v ? std::string_view(v->text) : fallback;
        };
        const PrintValue* limit = stroke->find("miter_limit");
        reach = designer_stroke_reach(stroke->find("width_pt")->number, text_or("join", "miter"),
                                      text_or("cap", "butt"), limit ? limit->number : 10);
      }
      // Grows the path's box on all four sides by how far the stroke can paint outside it; a fill
      // alone has a reach of 0.
      art.add(Box{path.x0 - reach, path.y0 - reach, path.x1 + reach, path.y1 + reach}, copies, q + ".d");
    }
    // The layer is counted once, by the union of its items. With no painted item there is no box
    // and nothing is added.
    if (art.box()) copies.add(*art.box(), p + ".items");
  }

  std::unordered_set<std::string_view> taken;
  // Unlike `sources`, this set takes in vector layers too, since a plate layer may not reuse their
  // ids either.
  for (const PrintValue& layer : layers->items) taken.insert(layer.find("id")->text);
  // An empty list stands in for a missing "plate_layers", so the list test and the loop below need
  // no separate case.
  static const PrintValue no_plate_layers = [] {
    PrintValue v;
    v.kind = PrintValue::Kind::Array;
    return v;
  }();
  const PrintValue* plate_layers = doc.find("plate_layers");
  if (!plate_layers) plate_layers = &no_plate_layers;
  if (!plate_layers->is_array() || plate_layers->items.size() > DESIGNER_MAX_PLATE_LAYERS)
    throw DesignerPrintError("plate_layers", "a list");
  for (size_t n = 0; n < plate_layers->items.size(); ++n) {
    const PrintValue& entry = plate_layers->items[n];
    const std::string p = "plate_layers[" + std::to_string(n) + "]";
    designer_only(entry, {"id", "layer", "mask", "pixels", BOX_KEYS}, p);
    designer_need(entry, {"id", "layer", "pixels", "x_in", "y_in", "width_in", "height_in"}, p);
    const PrintValue* id = entry.find("id");
    if (!layer_id(id)) throw DesignerPrintError(p + ".id", "a short token");
    // insert() tests and records in one step, so a clash with an earlier plate layer is caught as
    // well as one with a layer.
    if (!taken.insert(id->text).second) throw DesignerPrintError(p + ".id", "unique across layers and plate_layers");
    check_pixels(entry, p);
    designer_check_box(entry, p);
    copies.of(layer_box(entry), p + ".width_in");
    sources.insert(id->text);
  }

  const PrintValue& plates = *doc.find("plates");
  designer_only(plates, {"white", "varnish", "primer"}, "plates");
  // Walks the plates in the order the document gives them; designer_only has already limited the
  // names to the three known ones.
  for (const auto& [key, list] : plates.members) {
    const std::string p = "plates." + key;
    if (!list.is_array() || list.items.size() > DESIGNER_MAX_ITEMS) throw DesignerPrintError(p, "a list");
    ArtBox art;
    for (size_t i = 0; i < list.items.size(); ++i) {
      const PrintValue& entry = list.items[i];
      const std::string q = p + "[" + std::to_string(i) + "]";
      // The presence of "from" picks the shape of the entry. One with both "from" and "d" is
      // refused because "d" is not allowed beside "from", and a value that is not an object takes
      // the other branch, where designer_only rejects it.
      if (entry.is_object() && entry.find("from")) {
        designer_only(entry, {"from", "tint", "choke_in", "spread_in"}, q);
        designer_need(entry, {"from", "tint"}, q);
        const PrintValue* from = entry.find("from");
        if (!from->is_string() || !sources.count(from->text))
          throw DesignerPrintError(q + ".from", "the id of a raster, plate or pdf layer");
        for (std::string_view key2 : {"choke_in", "spread_in"}) {
          const PrintValue* v = entry.find(key2);
          if (v && !number_in(v, 0, 1)) throw DesignerPrintError(q + "." + std::string(key2), "0 to 1");
        }
      } else {
        designer_only(entry, {"d", "fill_rule", "tint"}, q);
        designer_need(entry, {"d", "tint"}, q);
        designer_check_path(*entry.find("d"), q + ".d");
        designer_check_fill_rule(entry, q);
        art.add(path_box(*entry.find("d"), q + ".d"), copies, q + ".d");
      }
      // Shared by both shapes, each of which has required "tint". A tint of 0 is refused.
      if (!whole_in(entry.find("tint"), 1, 100)) throw DesignerPrintError(q + ".tint", "a whole percent 1 to 100");
    }
    // Counted once per plate by the union of its paths; a plate made only of "from" entries has no
    // box and adds nothing here.
    if (art.box()) copies.add(*art.box(), p);
  }
}

}  // namespace tollmark::designer
