// Builds the objects that put a spot plate on a PDF page and edits the page's resources and the
// document's layer list to match. A plain mask is compressed and passed on to
// lab_add_deflated_separation_image, where both kinds of mask meet: it stores the colour space,
// image and overprint state, registers the layer's group and returns the drawing stream. Groups
// live in the document's /OCProperties and are looked up by name, so pages share one group per
// layer, and making a new one ends with a sort of the whole list. Zlib6Stream produces the same
// kind of compressed data from pieces, for masks that are never held whole.
#define POINTERHOLDER_TRANSITION 4
#include "prep/spot_layers.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

namespace tollmark::prep {

// The four numbers are C, M, Y and K, so in the alternate space white shows as cyan, varnish as
// magenta and primer as yellow. std::less<> lets a string_view be looked up without building a
// string.
const std::map<std::string, std::array<int, 4>, std::less<>> SPOT_TINT_C1 = {
    {"white", {1, 0, 0, 0}}, {"varnish", {0, 1, 0, 0}}, {"primer", {0, 0, 1, 0}}};
const std::map<std::string, std::string, std::less<>> SPOT_OCG_NAMES = {
    {"white", "White"}, {"primer", "Primer"}, {"varnish", "Clear"}};
// Clear and Varnish share rank 1, so a group under either name sorts between Primer and White.
const std::map<std::string, int, std::less<>> SPOT_OCG_PANEL_ORDER = {
    {"Primer", 0}, {"Clear", 1}, {"Varnish", 1}, {"White", 2}};

const SpotLayer* spot_layer(std::string_view key) {
  for (const auto& l : SPOT_LAYERS)
    if (l.key == key) return &l;
  return nullptr;
}

int spot_ocg_panel_rank(std::string_view group_name) {
  auto it = SPOT_OCG_PANEL_ORDER.find(group_name);
  return it == SPOT_OCG_PANEL_ORDER.end() ? 99 : it->second;
}

std::string fixed4(double v) {
  // to_chars would write "inf" or "nan", which are not PDF numbers.
  if (!std::isfinite(v)) throw std::invalid_argument("not a finite number");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  std::string s(buf, r.ptr);
  // A tiny negative such as -0.00001 rounds to "-0.0000"; the sign is dropped so that zero has one
  // spelling.
  if (s == "-0.0000") s = "0.0000";
  return s;
}

namespace {

// A group without a usable /Name yields "", so nameless groups compare as equal in the sorting and
// matching below.
std::string group_name_of(QPDFObjectHandle g) {
  if (!g.isDictionary()) return "";
  auto n = g.getKey("/Name");
  return n.isString() ? n.getUTF8Value() : "";
}

// Reads only the page's own entry: a page that merely inherits /Resources from its parent node
// throws here.
QPDFObjectHandle resources_of(QPDFObjectHandle page) {
  auto res = page.getKey("/Resources");
  if (!res.isDictionary()) throw std::runtime_error("page has no /Resources dictionary");
  return res;
}

// The sub-dictionary `key` of a resource dictionary, made empty when missing.
QPDFObjectHandle ensure_sub(QPDFObjectHandle res, const std::string& key) {
  // The handle refers to the object inside the document, so later replaceKey calls on it edit the
  // page directly. An entry of another type is replaced by an empty dictionary. If the
  // sub-dictionary is an indirect object used by several pages, an edit shows on all of them.
  auto d = res.getKey(key);
  if (!d.isDictionary()) {
    d = QPDFObjectHandle::newDictionary();
    res.replaceKey(key, d);
  }
  return d;
}

// A missing or mistyped array reads as empty, which spares the callers a type check.
std::vector<QPDFObjectHandle> array_items(QPDFObjectHandle a) {
  return a.isArray() ? a.getArrayAsVector() : std::vector<QPDFObjectHandle>{};
}

}  // namespace

QPDFObjectHandle lab_make_spot_tint_fn(QPDF&, std::optional<std::string_view> layer) {
  std::array<int, 4> c1{0, 0, 0, 0};
  if (layer) {
    auto it = SPOT_TINT_C1.find(*layer);
    if (it != SPOT_TINT_C1.end()) c1 = it->second;
  }
  auto fn = QPDFObjectHandle::newDictionary();
  fn.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
  auto domain = QPDFObjectHandle::newArray();
  domain.appendItem(QPDFObjectHandle::newInteger(0));
  domain.appendItem(QPDFObjectHandle::newInteger(1));
  fn.replaceKey("/Domain", domain);
  auto c0 = QPDFObjectHandle::newArray();
  auto c1a = QPDFObjectHandle::newArray();
  // For white this gives /C0 [0 0 0 0] and /C1 [1 0 0 0]; with /N 1 the blend is linear, so a tint
  // of 0.4 comes out as 40% cyan.
  for (int v : c1) {
    c0.appendItem(QPDFObjectHandle::newInteger(0));
    c1a.appendItem(QPDFObjectHandle::newInteger(v));
  }
  fn.replaceKey("/C0", c0);
  fn.replaceKey("/C1", c1a);
  fn.replaceKey("/N", QPDFObjectHandle::newInteger(1));
  return fn;
}

QPDFObjectHandle lab_make_separation_space(QPDF& pdf, std::string_view colourant, std::optional<std::string_view> layer) {
  auto cs = QPDFObjectHandle::newArray();
  cs.appendItem(QPDFObjectHandle::newName("/Separation"));
  cs.appendItem(QPDFObjectHandle::newName(std::string(colourant)));
  cs.appendItem(QPDFObjectHandle::newName("/DeviceCMYK"));
  cs.appendItem(lab_make_spot_tint_fn(pdf, layer));
  return cs;
}

void lab_sync_spot_ocg_order(QPDF& pdf) {
  auto root = pdf.getRoot();
  auto props = root.getKey("/OCProperties");
  if (!props.isDictionary() || props.getKeys().empty()) return;
  auto d = props.getKey("/D");
  if (!d.isDictionary()) {
    d = QPDFObjectHandle::newDictionary();
    props.replaceKey("/D", d);
  }
  // /OCGs is the source for everything rebuilt below: a group listed only in /Order, /ON or /OFF
  // is dropped from those lists.
  auto groups = array_items(props.getKey("/OCGs"));
  if (groups.empty()) return;
  std::vector<std::pair<QPDFObjectHandle, std::string>> named;
  for (auto& g : groups) named.emplace_back(g, group_name_of(g));
  // Artwork, White, Clear, Primer becomes Primer, Clear, White, Artwork, as an unlisted name ranks
  // 99. The sort is stable, so groups with the same name keep their document order.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    int ra = spot_ocg_panel_rank(a.second), rb = spot_ocg_panel_rank(b.second);
    if (ra != rb) return ra < rb;
    return a.second < b.second;  // UTF-8 byte order is code-point order
  });
  auto sorted = QPDFObjectHandle::newArray();
  for (auto& [g, _] : named) sorted.appendItem(g);
  props.replaceKey("/OCGs", sorted);
  // A copy, so that a later change to one array does not alter the other; both still point at the
  // same groups.
  d.replaceKey("/Order", sorted.shallowCopy());
  // Membership is decided by name: when one of two groups with the same name is listed in /OFF,
  // both are listed afterwards. Empty lists are left as they are.
  for (const char* key : {"/OFF", "/ON"}) {
    auto list = d.getKey(key);
    if (!list.isArray() || list.getArrayNItems() == 0) continue;
    std::set<std::string> names;
    for (auto& g : list.getArrayAsVector()) names.insert(group_name_of(g));
    auto rebuilt = QPDFObjectHandle::newArray();
    for (auto& [g, name] : named)
      if (names.count(name)) rebuilt.appendItem(g);
    d.replaceKey(key, rebuilt);
  }
}

QPDFObjectHandle lab_get_or_create_spot_ocg(QPDF& pdf, std::string_view layer_key) {
  auto it = SPOT_OCG_NAMES.find(layer_key);
  // An unknown key returns before anything in the document is touched.
  if (it == SPOT_OCG_NAMES.end()) return QPDFObjectHandle::newNull();
  const std::string& name = it->second;
  auto root = pdf.getRoot();
  // Only a document without any layer data gets this skeleton. Existing data must already have a
  // /D dictionary and an /OCGs array, or the checks below throw.
  if (!root.hasKey("/OCProperties")) {
    auto props = QPDFObjectHandle::newDictionary();
    props.replaceKey("/OCGs", QPDFObjectHandle::newArray());
    auto d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Order", QPDFObjectHandle::newArray());
    d.replaceKey("/ON", QPDFObjectHandle::newArray());
    d.replaceKey("/OFF", QPDFObjectHandle::newArray());
    d.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
    props.replaceKey("/D", d);
    root.replaceKey("/OCProperties", props);
  }
  auto props = root.getKey("/OCProperties");
  if (!props.isDictionary()) throw std::runtime_error("/OCProperties is not a dictionary");
  auto d = props.getKey("/D");
  auto ocgs = props.getKey("/OCGs");
  if (!d.isDictionary()) throw std::runtime_error("/OCProperties has no /D");
  if (!ocgs.isArray()) throw std::runtime_error("/OCProperties has no /OCGs");
  // The first group with the name is reused unchanged, with its current visibility, and the list
  // is not sorted again.
  for (auto& g : ocgs.getArrayAsVector())
    if (group_name_of(g) == name) return g;

  auto group = QPDFObjectHandle::newDictionary();
  group.replaceKey("/Type", QPDFObjectHandle::newName("/OCG"));
  group.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
  auto print = QPDFObjectHandle::newDictionary();
  print.replaceKey("/PrintState", QPDFObjectHandle::newName("/ON"));
  auto view = QPDFObjectHandle::newDictionary();
  view.replaceKey("/ViewState", QPDFObjectHandle::newName("/ON"));
  auto usage = QPDFObjectHandle::newDictionary();
  usage.replaceKey("/Print", print);
  usage.replaceKey("/View", view);
  group.replaceKey("/Usage", usage);
  // The group must be indirect before it is stored: /OCGs, /Order and the page's /Properties all
  // have to refer to one and the same object for a viewer's switch to act on the content.
  group = pdf.makeIndirectObject(group);

  auto new_ocgs = QPDFObjectHandle::newArray();
  for (auto& g : ocgs.getArrayAsVector()) new_ocgs.appendItem(g);
  new_ocgs.appendItem(group);
  props.replaceKey("/OCGs", new_ocgs);
  auto order = QPDFObjectHandle::newArray();
  for (auto& g : array_items(d.getKey("/Order"))) order.appendItem(g);
  order.appendItem(group);
  d.replaceKey("/Order", order);
  // Called after the new group is in /OCGs, since the sort reads that list; it moves the group
  // from the end to its panel position.
  lab_sync_spot_ocg_order(pdf);
  return group;
}

std::optional<std::string> lab_register_page_ocg(QPDF& pdf, QPDFObjectHandle page, std::string_view layer_key) {
  auto group = lab_get_or_create_spot_ocg(pdf, layer_key);
  // Returning here leaves the page's resources untouched. Past this point the key is known, so the
  // lookup for the name cannot miss; "varnish" gives /OC_Clear.
  if (group.isNull()) return std::nullopt;
  auto props = ensure_sub(resources_of(page), "/Properties");
  std::string name = "/OC_" + SPOT_OCG_NAMES.find(layer_key)->second;
  props.replaceKey(name, group);
  return name;
}

std::string lab_ensure_overprint_gstate(QPDF&, QPDFObjectHandle page) {
  auto gs = ensure_sub(resources_of(page), "/ExtGState");
  const std::string name(OVERPRINT_GSTATE);
  if (!gs.hasKey(name)) {
    auto op = QPDFObjectHandle::newDictionary();
    op.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    // /OP governs strokes and /op all other painting, including images. With both on, a plate
    // leaves the other colourants beneath it in place instead of knocking them out.
    op.replaceKey("/OP", QPDFObjectHandle::newBool(true));
    op.replaceKey("/op", QPDFObjectHandle::newBool(true));
    op.replaceKey("/OPM", QPDFObjectHandle::newInteger(1));
    gs.replaceKey(name, op);
  }
  return name;
}

std::string zlib_compress6(const uint8_t* data, size_t size) {
  // compressBound gives the worst case for one call, so the output buffer cannot be too small.
  // compress2 then sets cap to the real length, to which the string is cut.
  uLongf cap = compressBound(static_cast<uLong>(size));
  std::string out(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap, data, static_cast<uLong>(size), 6) != Z_OK)
    throw std::runtime_error("mask compression failed");
  out.resize(cap);
  return out;
}

struct Zlib6Stream::State {
  // The zeroed fields select zlib's default allocators, which deflateInit requires to be set
  // beforehand.
  z_stream z{};
};

Zlib6Stream::Zlib6Stream() : state_(std::make_unique<State>()) {
  if (deflateInit(&state_->z, 6) != Z_OK) throw std::runtime_error("mask compression failed");
}

Zlib6Stream::~Zlib6Stream() {
  // finish() has already ended the stream and reset the pointer, so this covers a stream dropped
  // before it was finished.
  if (state_) deflateEnd(&state_->z);
}

void Zlib6Stream::run(const uint8_t* data, size_t size, int flush) {
  if (!state_) throw std::logic_error("the mask stream is finished");
  z_stream& z = state_->z;
  // In pieces of at most 1 GiB: the counts are 32-bit numbers.
  size_t at = 0;
  // The body runs once even for size 0, which is how finish() gets its flush through without data.
  // 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB, and only the last carries the caller's flush
  // mode.
  do {
    const size_t piece = std::min<size_t>(size - at, size_t{1} << 30);
    z.next_in = const_cast<Bytef*>(data + at);
    z.avail_in = static_cast<uInt>(piece);
    const int mode = at + piece == size ? flush : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      char buf[65536];
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, mode);
      // Z_BUF_ERROR is not a failure here: it only says that no progress was possible, as when the
      // previous round filled the buffer exactly and nothing was left.
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("mask compression failed");
      out_.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
    at += piece;
  } while (at < size);
}

void Zlib6Stream::add(const uint8_t* data, size_t size) {
  if (size > 0) run(data, size, Z_NO_FLUSH);
}

// A second call, or add() with data after this one, throws std::logic_error in run() because the
// state is gone.
std::string Zlib6Stream::finish() {
  run(nullptr, 0, Z_FINISH);
  deflateEnd(&state_->z);
  state_.reset();
  return std::move(out_);
}

namespace {

// An 8-bit image XObject of samples already compressed as one zlib stream.
QPDFObjectHandle deflated_image_xobject(QPDF& pdf, int width, int height, std::string deflated,
                                        QPDFObjectHandle colour_space) {
  auto image = QPDFObjectHandle::newStream(&pdf);
  auto dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.replaceKey("/ColorSpace", colour_space);
  // The filter name declares the bytes as already compressed, and the null parameters mean no
  // predictor. They must inflate to width x height x components bytes, which is not checked here.
  image.replaceStreamData(std::move(deflated), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  return image;
}

}  // namespace

QPDFObjectHandle flate_image_xobject(QPDF& pdf, int width, int height, const uint8_t* data, size_t size,
                                     QPDFObjectHandle colour_space) {
  return deflated_image_xobject(pdf, width, height, zlib_compress6(data, size), colour_space);
}

QPDFObjectHandle lab_add_separation_image(QPDF& pdf, QPDFObjectHandle page, const GrayImage& mask,
                                          std::string_view cs_key, std::string_view spot_name,
                                          std::string_view xo_key, const PageBox& box,
                                          std::optional<std::string_view> layer_key) {
  // Checked here because once the samples are compressed their count can no longer be compared
  // with the size.
  if (mask.width <= 0 || mask.height <= 0 || mask.px.size() != static_cast<size_t>(mask.width) * mask.height)
    throw std::invalid_argument("mask has no pixels");
  return lab_add_deflated_separation_image(pdf, page, mask.width, mask.height,
                                           zlib_compress6(mask.px.data(), mask.px.size()), cs_key, spot_name, xo_key,
                                           box, layer_key);
}

QPDFObjectHandle lab_add_deflated_separation_image(QPDF& pdf, QPDFObjectHandle page, int width, int height,
                                                   std::string deflated, std::string_view cs_key,
                                                   std::string_view spot_name, std::string_view xo_key,
                                                   const PageBox& box, std::optional<std::string_view> layer_key) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("mask has no pixels");
  // Comes before the edits, so a page without /Resources throws while it is still unchanged.
  auto res = resources_of(page);
  auto spaces = ensure_sub(res, "/ColorSpace");
  auto xobjects = ensure_sub(res, "/XObject");
  auto cs = lab_make_separation_space(pdf, spot_name, layer_key);
  // An entry already stored under the same key is replaced, so each plate on a page needs its own
  // cs_key and xo_key.
  spaces.replaceKey(std::string(cs_key), cs);

  // The image's colour space: the same array, its own copy.
  auto image = deflated_image_xobject(pdf, width, height, std::move(deflated),
                                      lab_make_separation_space(pdf, spot_name, layer_key));
  xobjects.replaceKey(std::string(xo_key), image);

  std::string gs = lab_ensure_overprint_gstate(pdf, page);
  // A PDF image fills the unit square, so the matrix scales it to the box and moves it to the
  // box's corner. For the default box and /ZOZivoV the text is "q /GS_OP gs 612.0000 0 0 792.0000
  // 0.0000 0.0000 cm /ZOZivoV Do Q"; q and Q keep matrix and overprint from leaking into later
  // content.
  std::string text = "q " + gs + " gs " + fixed4(box.width) + " 0 0 " + fixed4(box.height) + " " + fixed4(box.x0) +
                     " " + fixed4(box.y0) + " cm " + std::string(xo_key) + " Do Q";
  if (layer_key) {
    // The marked-content pair encloses the whole q ... Q block. With an unknown key no group is
    // registered and the plate is drawn outside any layer.
    if (auto prop = lab_register_page_ocg(pdf, page, *layer_key)) text = "/OC " + *prop + " BDC\n" + text + "\nEMC";
  }
  return QPDFObjectHandle::newStream(&pdf, text);
}

QPDFObjectHandle rgba_image_xobject(QPDF& pdf, const RgbaRaster& r) {
  const size_t n = static_cast<size_t>(r.width) * r.height;
  std::vector<uint8_t> rgb(n * 3), alpha(n);
  bool opaque = true;
  // PDF keeps transparency in a separate grey image, so the interleaved samples are split in two.
  // The raster must hold width x height x 4 bytes, as decode_rgba produces.
  for (size_t i = 0; i < n; ++i) {
    rgb[i * 3] = r.px[i * 4];
    rgb[i * 3 + 1] = r.px[i * 4 + 1];
    rgb[i * 3 + 2] = r.px[i * 4 + 2];
    alpha[i] = r.px[i * 4 + 3];
    opaque = opaque && alpha[i] == 255;
  }
  auto make = [&](const std::vector<uint8_t>& data, const char* cs) {
    return flate_image_xobject(pdf, r.width, r.height, data.data(), data.size(), QPDFObjectHandle::newName(cs));
  };
  auto img = make(rgb, "/DeviceRGB");
  // A single pixel with alpha 254 is enough to bring in the soft mask.
  if (!opaque) img.getDict().replaceKey("/SMask", make(alpha, "/DeviceGray"));
  return img;
}

}  // namespace tollmark::prep
