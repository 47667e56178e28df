// Builds small PDF files with qpdf from a description of layers and pages, writes the drawing
// operators for their content, and reads a page's content back. build_pdf makes the layers first,
// because pages refer to them by index, then the pages with their resources, and last the values
// that pages inherit. The strings from the fill, layer and image functions are meant for a page's
// or form's content and name resources that the same page must define. The macro has to stand
// before the first qpdf header, since those headers read it.
#define POINTERHOLDER_TRANSITION 4
#include "support/pdf_builder.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tollmark::test {

namespace {

// Writes up to four decimals and drops trailing zeros, so 595.2756 keeps its digits and 10 gets
// none.
QPDFObjectHandle rect_array(const Rect& r) {
  auto a = QPDFObjectHandle::newArray();
  for (double v : r) a.appendItem(QPDFObjectHandle::newReal(v, 4, true));
  return a;
}

// Whole values become PDF integers and others reals: 90 is written as an integer, 90.5 as a real.
// This lets a test give a rotation that is not a whole number.
QPDFObjectHandle number(double v) {
  if (v == static_cast<long long>(v)) return QPDFObjectHandle::newInteger(static_cast<long long>(v));
  return QPDFObjectHandle::newReal(v, 4, true);
}

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// Defines a spot colour with a linear tint function: tint 0 gives /C0, which is white, and tint 1
// gives /C1, the full colour. With the alternate 1 0 0 in DeviceRGB, tint 0.5 gives 1 0.5 0.5.
// White needs as many components as the alternate space has: four zeros in CMYK, a single 1 in
// Gray, three in RGB. The components given for /C1 must match that number too; when
// alternate_components is not empty it is used instead of alternate.
QPDFObjectHandle separation(const SpotDef& s) {
  const char* white = s.alternate_space == "DeviceCMYK" ? "[0 0 0 0]" : s.alternate_space == "DeviceGray" ? "[1]" : "[1 1 1]";
  auto fn = QPDFObjectHandle::parse("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  fn.replaceKey("/C0", QPDFObjectHandle::parse(white));
  auto c1 = QPDFObjectHandle::newArray();
  if (s.alternate_components.empty())
    for (double v : s.alternate) c1.appendItem(QPDFObjectHandle::newReal(v, 3, true));
  else
    for (double v : s.alternate_components) c1.appendItem(QPDFObjectHandle::newReal(v, 3, true));
  fn.replaceKey("/C1", c1);
  auto cs = QPDFObjectHandle::newArray();
  cs.appendItem(QPDFObjectHandle::newName("/Separation"));
  cs.appendItem(QPDFObjectHandle::newName("/" + s.ink));
  cs.appendItem(QPDFObjectHandle::newName("/" + s.alternate_space));
  cs.appendItem(fn);
  return cs;
}

// The data are raw samples of 8 bits, row by row, without a filter. Its length must be width times
// height times the number of components of the space; this is not checked here.
QPDFObjectHandle image_stream(QPDF& pdf, int width, int height, const char* space, std::string data) {
  auto img = QPDFObjectHandle::newStream(&pdf, data);
  auto d = img.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  d.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  d.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
  d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
  d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return img;
}

QPDFObjectHandle gray_image(QPDF& pdf, const ImageDef& def) {
  // Anything but 3 or 4 components gives a gray image.
  const int n = def.components == 3 || def.components == 4 ? def.components : 1;
  std::string data(static_cast<size_t>(def.width_px) * def.height_px * n, '\0');
  // The fixed start value gives the same pixels on each run, so results can be compared between
  // runs.
  unsigned state = 12345;
  for (auto& c : data) {
    // Unsigned arithmetic wraps, which the generator relies on. The sample is taken from bits 16
    // to 22, as the lowest bits of such a generator repeat after a short period. Samples are 0 to
    // 127, or 128 to 255 for CMYK.
    state = state * 1103515245u + 12345u;
    // Dark noise, never blank: low values are dark in Gray and RGB, high ones in CMYK.
    const auto v = static_cast<char>((state >> 16) & 0x7f);
    c = n == 4 ? static_cast<char>(0x80 | v) : v;
  }
  const char* space = n == 4 ? "/DeviceCMYK" : n == 3 ? "/DeviceRGB" : "/DeviceGray";
  auto img = image_stream(pdf, def.width_px, def.height_px, space, std::move(data));
  if (def.soft_mask) {
    // The mask is a ramp from transparent at the left to opaque at the right, the same in each
    // row. A width of 5 gives 0, 63, 127, 191, 255. The divisor is at least 1, so an image one
    // pixel wide does not divide by zero.
    std::string alpha(static_cast<size_t>(def.width_px) * def.height_px, '\0');
    for (int y = 0; y < def.height_px; ++y)
      for (int x = 0; x < def.width_px; ++x)
        alpha[static_cast<size_t>(y) * def.width_px + x] = static_cast<char>(x * 255 / std::max(1, def.width_px - 1));
    img.getDict().replaceKey("/SMask", image_stream(pdf, def.width_px, def.height_px, "/DeviceGray", std::move(alpha)));
  }
  return img;
}

}  // namespace

// Writes the document to `path`. A page that names a layer index outside doc.layers makes it
// throw, before the file is written.
void build_pdf(const DocDef& doc, const std::filesystem::path& path) {
  QPDF pdf;
  pdf.emptyPDF();
  std::vector<QPDFObjectHandle> ocgs;
  for (const auto& l : doc.layers) {
    auto ocg = QPDFObjectHandle::parse("<< /Type /OCG >>");
    ocg.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(l.name));
    // Made once, ahead of both entries, so that a layer with print_off and view_on keeps the two
    // in one dictionary.
    if (l.print_off || l.view_on) ocg.replaceKey("/Usage", QPDFObjectHandle::newDictionary());
    if (l.print_off) ocg.getKey("/Usage").replaceKey("/Print", QPDFObjectHandle::parse("<< /PrintState /OFF >>"));
    if (l.view_on) ocg.getKey("/Usage").replaceKey("/View", QPDFObjectHandle::parse("<< /ViewState /ON >>"));
    // An indirect object, so that the catalog and the pages refer to one and the same group; a
    // viewer matches layers by that identity.
    ocgs.push_back(pdf.makeIndirectObject(ocg));
  }
  if (!ocgs.empty()) {
    auto all = QPDFObjectHandle::newArray(), off = QPDFObjectHandle::newArray(), print_off = QPDFObjectHandle::newArray();
    for (size_t i = 0; i < ocgs.size(); ++i) {
      all.appendItem(ocgs[i]);
      // Groups not listed in /OFF are on, which is the PDF default.
      if (doc.layers[i].off) off.appendItem(ocgs[i]);
      if (doc.layers[i].print_off) print_off.appendItem(ocgs[i]);
    }
    auto d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/Order", all);
    d.replaceKey("/OFF", off);
    // A /PrintState does not take effect by itself: this entry tells a viewer to apply it to the
    // listed groups when printing. View states get no such entry.
    auto as = QPDFObjectHandle::parse("[ << /Event /Print /Category [/Print] >> ]");
    as.getArrayItem(0).replaceKey("/OCGs", print_off);
    d.replaceKey("/AS", as);
    auto props = QPDFObjectHandle::newDictionary();
    props.replaceKey("/OCGs", all);
    props.replaceKey("/D", d);
    pdf.getRoot().replaceKey("/OCProperties", props);
  }

  QPDFPageDocumentHelper helper(pdf);
  for (const auto& def : doc.pages) {
    auto page = QPDFObjectHandle::parse("<< /Type /Page >>");
    // A box that is not set is left out altogether, so the page can inherit its media or crop box
    // from the page tree, or have none.
    if (def.media) page.replaceKey("/MediaBox", rect_array(*def.media));
    if (def.crop) page.replaceKey("/CropBox", rect_array(*def.crop));
    if (def.trim) page.replaceKey("/TrimBox", rect_array(*def.trim));
    if (def.bleed) page.replaceKey("/BleedBox", rect_array(*def.bleed));
    if (def.art) page.replaceKey("/ArtBox", rect_array(*def.art));
    if (def.rotate) page.replaceKey("/Rotate", number(*def.rotate));
    // With no_resources the key is missing, not empty, and the page's spots, layers, images and
    // forms are not written.
    if (!def.no_resources) {
      auto res = QPDFObjectHandle::newDictionary();
      if (!def.spots.empty()) {
        auto cs = QPDFObjectHandle::newDictionary();
        for (const auto& s : def.spots) cs.replaceKey(s.resource, separation(s));
        res.replaceKey("/ColorSpace", cs);
      }
      if (!def.layers.empty()) {
        auto props = QPDFObjectHandle::newDictionary();
        // These names, /OC0 for the first layer and so on, are the ones in_layer writes.
        for (int i : def.layers) props.replaceKey("/OC" + std::to_string(i), ocgs.at(static_cast<size_t>(i)));
        res.replaceKey("/Properties", props);
      }
      if (def.image || !def.more_images.empty() || !def.forms.empty()) {
        auto xo = QPDFObjectHandle::newDictionary();
        if (def.image) xo.replaceKey(def.image->resource, gray_image(pdf, *def.image));
        for (const auto& im : def.more_images) xo.replaceKey(im.resource, gray_image(pdf, im));
        res.replaceKey("/XObject", xo);
      }
      // It has to be indirect because of a cycle: the resources list the forms, and each form's
      // /Resources points back to them. A reference ends the loop, and a form can use the page's
      // colours, images and other forms.
      if (!def.forms.empty()) res = pdf.makeIndirectObject(res);  // shared with the forms
      for (const auto& f : def.forms) {
        auto form = QPDFObjectHandle::newStream(&pdf, f.content);
        auto d = form.getDict();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        d.replaceKey("/BBox", rect_array(f.bbox));
        d.replaceKey("/Resources", res);
        if (!res.hasKey("/XObject")) res.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
        res.getKey("/XObject").replaceKey(f.resource, form);
      }
      page.replaceKey("/Resources", res);
    }
    // With more_contents the page gets an array of streams, starting with content if there is
    // some. Otherwise it gets a single stream, or no /Contents at all when content is empty.
    if (!def.more_contents.empty()) {
      auto arr = QPDFObjectHandle::newArray();
      if (!def.content.empty()) arr.appendItem(QPDFObjectHandle::newStream(&pdf, def.content));
      for (const auto& c : def.more_contents) arr.appendItem(QPDFObjectHandle::newStream(&pdf, c));
      page.replaceKey("/Contents", arr);
    } else if (!def.content.empty()) {
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, def.content));
    }
    // False adds the page at the end, which keeps the order of doc.pages.
    helper.addPage(pdf.makeIndirectObject(page), false);
  }
  // Put on the root of the page tree once the pages are in. With parent_rotate 90, a page without
  // its own /Rotate is turned by 90 while one with its own keeps that.
  auto pages_root = pdf.getRoot().getKey("/Pages");
  if (doc.parent_media) pages_root.replaceKey("/MediaBox", rect_array(*doc.parent_media));
  if (doc.parent_crop) pages_root.replaceKey("/CropBox", rect_array(*doc.parent_crop));
  if (doc.parent_rotate) pages_root.replaceKey("/Rotate", number(*doc.parent_rotate));

  const std::string w_file = path.string();  // the writer keeps the pointer until it is done

  QPDFWriter w(pdf, w_file.c_str());

  // A fixed /ID in place of one made from the time and other data, so that the same description
  // gives a repeatable file.
  w.setStaticID(true);
  w.write();
}

std::filesystem::path one_page_pdf(const std::filesystem::path& path, PageDef page) {
  DocDef d;
  d.pages.push_back(std::move(page));
  build_pdf(d, path);
  return path;
}

// Writes `count` pages from the same description; they share no image or content objects.
std::filesystem::path pages_pdf(const std::filesystem::path& path, int count, PageDef page) {
  DocDef d;
  for (int i = 0; i < count; ++i) d.pages.push_back(page);
  build_pdf(d, path);
  return path;
}

// Gray runs from 0 for black to 1 for white. The q and Q keep the colour from reaching what is
// drawn next, and the newline separates this from the following operators.
std::string fill_rect_gray(double x, double y, double w, double h, double gray) {
  return "q " + num(gray) + " g " + num(x) + " " + num(y) + " " + num(w) + " " + num(h) + " re f Q\n";
}

// `resource` carries its leading slash, as it is also the key under /ColorSpace. Tint 1 is the
// full ink.
std::string fill_rect_spot(const std::string& resource, double x, double y, double w, double h, double tint) {
  return "q " + resource + " cs " + num(tint) + " scn " + num(x) + " " + num(y) + " " + num(w) + " " + num(h) +
         " re f Q\n";
}

// `content` should end in white space, as the strings of the functions here do, because EMC
// follows it directly. The page must list `layer` in its layers, or the name has no resource
// behind it.
std::string in_layer(int layer, const std::string& content) {
  return "/OC /OC" + std::to_string(layer) + " BDC\n" + content + "EMC\n";
}

// An image fills the unit square, so the matrix w 0 0 h x y scales it to its size and moves its
// lower left corner to x, y.
std::string draw_image(const std::string& resource, double x, double y, double w, double h) {
  return "q " + num(w) + " 0 0 " + num(h) + " " + num(x) + " " + num(y) + " cm " + resource + " Do Q\n";
}

// The index counts from 0, and one past the last page throws. A page without /Contents gives "".
std::string page_content_text(const std::filesystem::path& path, int page_index) {
  QPDF pdf;
  pdf.processFile(path.string().c_str());
  auto page = pdf.getAllPages().at(static_cast<size_t>(page_index));
  auto contents = page.getKey("/Contents");
  std::vector<QPDFObjectHandle> parts;
  if (contents.isArray())
    parts = contents.getArrayAsVector();
  else if (contents.isStream())
    parts.push_back(contents);
  std::string out;
  for (auto& p : parts) {
    // Gives the decoded bytes, since the writer compresses streams by default. The parts are
    // joined with nothing between them.
    auto buf = p.getStreamData();
    out.append(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  }
  return out;
}

}  // namespace tollmark::test
