/*
 * Walks a PDF's resource dictionaries and swaps colour spaces in place for forms that paint in
 * grey. The walk, `patch_spaces_with`, hands each space to a callback and writes back what it
 * returns; a null object means "leave it". `patch_spaces` plugs in `recolour`, and
 * `blank_none_space` fits the same callback. Both build new arrays and leave the array they are
 * given untouched. The caller's `seen` set carries over between calls, so a second walk with
 * another recolouring needs a fresh set, or patterns and XObjects met the first time are skipped.
 */
#include "preview/patch_spaces.hpp"

// The qpdf headers read this macro, so it must stand before the first of them. The header included
// above only forward-declares qpdf's types; a qpdf include added there would come too early.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace tollmark::preview {

namespace {

std::string_view strip_one_slash(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

// The handle shares the dictionary with the stream, so a key replaced through the result changes
// the stream itself.
QPDFObjectHandle dict_of(QPDFObjectHandle obj) { return obj.isStream() ? obj.getDict() : obj; }

// An entry that is neither a name nor a string counts as "None", which `AllInks` refuses and
// `blank_none_space` blanks.
std::string ink_name(QPDFObjectHandle obj) {
  if (obj.isName()) return std::string(strip_one_slash(obj.getName()));
  if (obj.isString()) return obj.getUTF8Value();
  return "None";
}

// Grey = 1 - tint for a Separation.
QPDFObjectHandle grey_of_tint() { return exponential_function({1.0}, {0.0}); }

// Grey = 1 - tint of input `index` out of `count`, as a PostScript calculator function.
QPDFObjectHandle grey_of_input(QPDF& pdf, int index, int count) {
  // With count 3 and index 0 the program is "{ 2 index 1 exch sub 4 1 roll pop pop pop }". The
  // stack a b c becomes a b c (1-a), the roll moves the result to the bottom, giving (1-a) a b c,
  // and the pops remove the inputs.
  std::string prog = "{ " + std::to_string(count - 1 - index) + " index 1 exch sub " +
                     std::to_string(count + 1) + " 1 roll";
  for (int i = 0; i < count; ++i) prog += " pop";
  prog += " }";
  // A calculator function is a stream, and a stream has to belong to a document; this is why `pdf`
  // is passed down to here while the type 2 functions need none.
  auto fn = QPDFObjectHandle::newStream(&pdf, prog);
  auto d = fn.getDict();
  d.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(4));
  auto domain = QPDFObjectHandle::newArray();
  // One 0 1 pair for each input: three inks give [0 1 0 1 0 1]. The number of pairs must match the
  // number of names in the space.
  for (int i = 0; i < count; ++i) {
    domain.appendItem(QPDFObjectHandle::newInteger(0));
    domain.appendItem(QPDFObjectHandle::newInteger(1));
  }
  d.replaceKey("/Domain", domain);
  auto range = QPDFObjectHandle::newArray();
  range.appendItem(QPDFObjectHandle::newInteger(0));
  range.appendItem(QPDFObjectHandle::newInteger(1));
  d.replaceKey("/Range", range);
  return fn;
}

// Replaces obj's /ColorSpace (obj a dictionary or stream) when it recolours.
void patch_entry_space(QPDFObjectHandle obj, const Recolourer& recolourer) {
  auto d = dict_of(obj);
  if (!d.isDictionary() || !d.hasKey("/ColorSpace")) return;
  auto repl = recolourer(d.getKey("/ColorSpace"));
  // Null is the answer "unchanged"; writing it would lose the entry's colour space.
  if (!repl.isNull()) d.replaceKey("/ColorSpace", repl);
}

// The space with its base (index 1) replaced when the base recolours; null otherwise.
QPDFObjectHandle with_recoloured_base(QPDFObjectHandle space, const Recolourer& recolourer) {
  auto base = recolourer(space.getArrayItem(1));
  if (base.isNull()) return base;
  // The array may be shared with other objects, so the new base goes into a copy. The copy is
  // shallow: an Indexed space keeps its own limit and lookup table.
  auto out = space.shallowCopy();
  out.setArrayItem(1, base);
  return out;
}

// True when `obj` is indirect and was met before; otherwise marks it as met.
bool already_seen(QPDFObjectHandle obj, SeenObjects& seen) {
  if (!obj.isIndirect()) return false;
  // The insert both tests and marks, so a caller must handle the object after a false answer.
  // Direct objects have no number to remember and are handled at each meeting.
  return !seen.insert({obj.getObjectID(), obj.getGeneration()}).second;
}

}  // namespace

QPDFObjectHandle exponential_function(const std::vector<double>& c0, const std::vector<double>& c1,
                                      const std::vector<double>& range) {
  auto reals = [](const std::vector<double>& values) {
    auto arr = QPDFObjectHandle::newArray();
    // One decimal place with the trailing zero kept: 1 is written "1.0", and finer values are
    // rounded to tenths.
    for (double v : values) arr.appendItem(QPDFObjectHandle::newReal(v, 1, false));
    return arr;
  };
  auto fn = QPDFObjectHandle::newDictionary();
  fn.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
  auto domain = QPDFObjectHandle::newArray();
  domain.appendItem(QPDFObjectHandle::newInteger(0));
  domain.appendItem(QPDFObjectHandle::newInteger(1));
  fn.replaceKey("/Domain", domain);
  fn.replaceKey("/C0", reals(c0));
  fn.replaceKey("/C1", reals(c1));
  fn.replaceKey("/N", QPDFObjectHandle::newInteger(1));
  if (!range.empty()) fn.replaceKey("/Range", reals(range));
  return fn;
}

// The empty name counts as an ink here; "None", "/None" and "//None" do not.
bool AllInks::contains(std::string_view name) const {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name != "None";
}

// Only the name asked for loses its slash; `names_` is searched as given, so its entries have to
// be stored bare: "/Gold" is looked up as "Gold".
bool NamedInks::contains(std::string_view name) const {
  return names_.count(std::string(strip_one_slash(name))) > 0;
}

QPDFObjectHandle recolour(QPDF& pdf, QPDFObjectHandle space, const InkSet& inks) {
  if (!space.isArray() || space.getArrayNItems() < 1) return QPDFObjectHandle::newNull();
  auto family_obj = space.getArrayItem(0);
  if (!family_obj.isName()) return QPDFObjectHandle::newNull();
  const std::string family = family_obj.getName();
  const int n = space.getArrayNItems();

  if (family == "/Separation" && n >= 2) {
    auto name = space.getArrayItem(1);
    // Two elements are enough, since only the ink name is read; the alternate space and tint
    // function are replaced whatever they were.
    if (!inks.contains(ink_name(name))) return QPDFObjectHandle::newNull();
    auto out = QPDFObjectHandle::newArray();
    out.appendItem(QPDFObjectHandle::newName("/Separation"));
    out.appendItem(name);
    out.appendItem(QPDFObjectHandle::newName("/DeviceGray"));
    out.appendItem(grey_of_tint());
    return out;
  }
  if ((family == "/DeviceN" || family == "/NChannel") && n >= 2) {
    auto names = space.getArrayItem(1);
    if (!names.isArray()) return QPDFObjectHandle::newNull();
    const int count = names.getArrayNItems();
    int first = -1;
    // The first ink of the set decides the grey and the other inks of the space have no effect.
    // For the names Cyan, Gold, White and a set of Gold and White, `first` is 1 and the tints of
    // Cyan and White are ignored.
    for (int i = 0; i < count && first < 0; ++i)
      if (inks.contains(ink_name(names.getArrayItem(i)))) first = i;
    if (first < 0) return QPDFObjectHandle::newNull();
    auto out = QPDFObjectHandle::newArray();
    out.appendItem(QPDFObjectHandle::newName("/DeviceN"));
    // All names stay, because content streams still give one tint for each of them.
    out.appendItem(names);
    out.appendItem(QPDFObjectHandle::newName("/DeviceGray"));
    out.appendItem(grey_of_input(pdf, first, count));
    // The fifth element is the optional attributes dictionary.
    if (n >= 5) out.appendItem(space.getArrayItem(4));
    return out;
  }
  // The base may be any space this function handles, so it calls itself; an unchanged base leaves
  // the outer space unchanged too.
  const Recolourer again = [&](QPDFObjectHandle base) { return recolour(pdf, base, inks); };
  if (((family == "/Indexed" || family == "/I") && n >= 4) || (family == "/Pattern" && n >= 2))
    return with_recoloured_base(space, again);
  return QPDFObjectHandle::newNull();
}

QPDFObjectHandle blank_none_space(QPDFObjectHandle space) {
  if (!space.isArray() || space.getArrayNItems() < 2) return QPDFObjectHandle::newNull();
  auto family_obj = space.getArrayItem(0);
  if (!family_obj.isName()) return QPDFObjectHandle::newNull();
  const std::string family = family_obj.getName();
  const int n = space.getArrayNItems();
  if (family == "/Separation") {
    if (ink_name(space.getArrayItem(1)) != "None") return QPDFObjectHandle::newNull();
    // Both ends are 1, so tint 0, 0.5 and 1 all give grey 1, which is white.
    auto fn = exponential_function({1.0}, {1.0});
    auto out = QPDFObjectHandle::newArray();
    out.appendItem(QPDFObjectHandle::newName("/Separation"));
    out.appendItem(space.getArrayItem(1));
    out.appendItem(QPDFObjectHandle::newName("/DeviceGray"));
    out.appendItem(fn);
    return out;
  }
  // Pattern needs no length test of its own: a bare [/Pattern] was turned away by the check for
  // two elements above.
  if (((family == "/Indexed" || family == "/I") && n >= 4) || family == "/Pattern")
    return with_recoloured_base(space, blank_none_space);
  return QPDFObjectHandle::newNull();
}

void patch_spaces(QPDF& pdf, QPDFObjectHandle res, const InkSet& inks, SeenObjects& seen, int depth) {
  patch_spaces_with(res, [&](QPDFObjectHandle space) { return recolour(pdf, space, inks); }, seen, depth);
}

void patch_spaces_with(QPDFObjectHandle res, const Recolourer& recolourer, SeenObjects& seen, int depth) {
  // Depth 24 is still walked and 25 is not. This limit bounds nesting through direct objects,
  // which `seen` cannot track.
  if (depth > PATCH_MAX_DEPTH || !res.isDictionary()) return;

  auto spaces = res.getKey("/ColorSpace");
  if (spaces.isDictionary()) {
    // `getKeys` returns a separate set of names, so replacing values during the loop does not
    // disturb it. A dictionary shared by several resources is visited again; `recolour` keeps the
    // ink names and so gives the same mapping a second time.
    for (const auto& key : spaces.getKeys()) {
      auto repl = recolourer(spaces.getKey(key));
      if (!repl.isNull()) spaces.replaceKey(key, repl);
    }
  }

  auto shadings = res.getKey("/Shading");
  if (shadings.isDictionary())
    for (const auto& key : shadings.getKeys()) patch_entry_space(shadings.getKey(key), recolourer);

  auto patterns = res.getKey("/Pattern");
  if (patterns.isDictionary()) {
    for (const auto& key : patterns.getKeys()) {
      auto pat = patterns.getKey(key);
      // Marked before going down into its resources, so a pattern that reaches itself through them
      // ends here.
      if (already_seen(pat, seen)) continue;
      auto d = dict_of(pat);
      if (!d.isDictionary()) continue;
      auto type = d.getKey("/PatternType");
      // Everything else goes through /Resources; a missing entry reads as null, and the nested
      // call returns at once.
      if (type.isInteger() && type.getIntValue() == 2 && d.hasKey("/Shading"))
        patch_entry_space(d.getKey("/Shading"), recolourer);
      else
        patch_spaces_with(d.getKey("/Resources"), recolourer, seen, depth + 1);
    }
  }

  auto xobjects = res.getKey("/XObject");
  if (xobjects.isDictionary()) {
    for (const auto& key : xobjects.getKeys()) {
      auto xo = xobjects.getKey(key);
      if (already_seen(xo, seen)) continue;
      auto d = dict_of(xo);
      if (!d.isDictionary()) continue;
      auto subtype = d.getKey("/Subtype");
      // An image carries its own /ColorSpace, while a form only names spaces held in its
      // resources.
      if (subtype.isName() && subtype.getName() == "/Image")
        patch_entry_space(xo, recolourer);
      else if (subtype.isName() && subtype.getName() == "/Form")
        patch_spaces_with(d.getKey("/Resources"), recolourer, seen, depth + 1);
    }
  }
}

}  // namespace tollmark::preview
