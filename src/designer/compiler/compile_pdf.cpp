/*
 * Compiles a print document into the bytes of a one-page PDF. The artwork layers are drawn first,
 * then the spot colour plates, and write() joins the result into a page. Drawing puts forms,
 * graphics states and colour spaces into shared dictionaries and adds the operators that place
 * them to body_, whose order is the painting order. The layers must come before the plates,
 * because a plate item can name a layer by id and then uses the alpha plane or PDF path recorded
 * when that layer was drawn. State builds up during a run, so one Compiler serves one document.
 */
#include "designer/compiler/compile_pdf.hpp"

#ifndef POINTERHOLDER_TRANSITION
// qpdf reads this when its headers are included, so it must be set before them; 4 leaves out the
// old PointerHolder in favour of std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "designer/compiler/layer_fields.hpp"
#include "designer/compiler/plate_raster.hpp"
#include "designer/compiler/print_constants.hpp"
#include "designer/print_doc/geometry.hpp"
#include "designer/print_doc/gradients.hpp"
#include "designer/print_doc/images.hpp"
#include "designer/print_doc/pdf_number.hpp"
#include "designer/print_doc/placed_pages.hpp"
#include "designer/print_doc/print_check.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/print_doc/svg_path.hpp"
#include "designer/print_doc/vector_items.hpp"
#include "isi/printer_models.hpp"
#include "pdf/qpdf_io.hpp"
#include "prep/spot_layers.hpp"

namespace tollmark::designer {

namespace {

using QH = QPDFObjectHandle;

std::string num(double v) { return designer_num(v); }

std::string field(const char* list, size_t n) { return std::string(list) + "[" + std::to_string(n) + "]"; }

// An absent key and a value that is not an array both give the same static empty list, so callers
// may keep the reference and loop without a check.
const std::vector<PrintValue>& list_of(const PrintValue& obj, std::string_view key) {
  static const std::vector<PrintValue> none;
  const PrintValue* v = obj.find(key);
  return v && v->is_array() ? v->items : none;
}

// An alpha plane and its size.
struct Alpha {
  // Borrowed from images_ or plate_pixels_, whose elements stay in place as more are added.
  const std::vector<uint8_t>* data = nullptr;
  int width = 0, height = 0;
};

// One stored pixel layer with one mask, made into PDF objects once per compile.
struct LayerImage {
  QH image;
  LayerPixels pixels;  // the alpha is what plates read
  QH soft;             // null unless a shared layer's use needs a soft mask
};

class Compiler {
 public:
  Compiler(core::App* app, const PrintValue& doc, const DesignerDocAssets* assets, DeviceDpi dpi)
      : app_(app), doc_(doc), assets_(assets), dpi_(dpi) {}

  std::string run() {
    designer_print_check(doc_);
    W_ = number_field(doc_, "width_in");
    H_ = number_field(doc_, "height_in");
    const double seam = number_field(doc_, "seam_offset_in", 0);
    // Brings the seam offset into one width, from 0 up to W_: with a width of 10, an offset of 23
    // gives 3 and -3 gives 7. The width must not be zero.
    shift_ = seam - W_ * std::floor(seam / W_);
    pdf_.emptyPDF();
    xobjects_ = QH::newDictionary();
    gstates_ = QH::newDictionary();
    colorspaces_ = QH::newDictionary();
    properties_ = QH::newDictionary();
    // From here on the content is in inches with y running down from the top edge. With a height
    // of 5, y = 0 lands at 360 points and y = 5 at 0.
    body_.push_back("q 72 0 0 -72 0 " + num(H_ * 72) + " cm");

    const auto& layers = list_of(doc_, "layers");
    std::map<std::string, std::set<std::optional<std::string>>> masks_of;
    // Collects the distinct masks used with each stored pixel layer; use without a mask counts as
    // one of them. A pixel layer drawn once plain and once masked has two, so it becomes shared
    // and its colour samples are embedded once.
    for (const PrintValue& layer : layers)
      if (text_field(layer, "kind") == "raster") masks_of[text_field(layer, "layer")].insert(mask_of(layer));
    for (const auto& [id, masks] : masks_of)
      if (masks.size() > 1) shared_.insert(id);

    for (size_t n = 0; n < layers.size(); ++n) draw_layer(layers[n], n);
    draw_plates();
    body_.push_back("Q");
    // Only known once the layers are drawn. The fill goes in at index 1, after the opening matrix
    // and before all art, and gives the blend modes an opaque backdrop without ink to work on.
    if (transparent_)
      body_.insert(body_.begin() + 1, "0 0 0 0 k 0 0 " + num(W_) + " " + num(H_) + " re f");
    return write();
  }

 private:
  static std::optional<std::string> mask_of(const PrintValue& layer) {
    if (!layer.find("mask")) return std::nullopt;
    return text_field(layer, "mask");
  }

  // Turns a layer into one form named after its index in the list, then places that form. A
  // skipped layer leaves a gap in the numbers, so the form and graphics state names stay unique.
  void draw_layer(const PrintValue& layer, size_t n) {
    const std::string where = field("layers", n);
    const std::string kind = text_field(layer, "kind");
    QH resources = QH::newDictionary();
    std::string content;
    Box bounds;
    if (kind == "vector") {
      // A vector layer without drawable items adds neither a form nor page content.
      if (!draw_vector(layer, where, resources, content, bounds)) return;
    } else {
      if (!assets_) throw DesignerPrintError(where + ".kind", "a document to read it from");
      // The matrix m puts the unit square, in which images and placed pages are drawn, onto the
      // layer's box.
      const auto [m, b] = designer_box_matrix(layer_box_of(layer));
      bounds = b;
      if (kind == "raster") content = draw_raster(layer, where, m, resources);
      else content = draw_pdf(layer, where, m, resources);
    }
    const std::string blend = layer.find("blend") ? text_field(layer, "blend") : "normal";
    const double opacity = number_field(layer, "opacity", 1);
    // Blend and opacity must act on the layer as a whole. Applied to the items one by one, two
    // overlapping shapes at opacity 0.5 would show through each other.
    const bool grouped = blend != "normal" || opacity < 1;
    // A form's box clips its content, so the padding keeps art at the very edge from being cut.
    const Box box{bounds.x0 - DESIGNER_FORM_PAD, bounds.y0 - DESIGNER_FORM_PAD, bounds.x1 + DESIGNER_FORM_PAD,
                  bounds.y1 + DESIGNER_FORM_PAD};
    const std::string name = "L" + std::to_string(n);
    xobjects_.replaceKey("/" + name, designer_form(pdf_, content, box, resources, grouped));
    const PrintValue* op = layer.find("overprint");
    const bool overprinted = op && op->kind == PrintValue::Kind::Bool && op->boolean;
    std::string gs;
    if (grouped || overprinted) {
      QH state = QH::newDictionary();
      state.replaceKey("/Type", QH::newName("/ExtGState"));
      if (grouped) {
        transparent_ = true;
        const std::string_view mode = designer_blend_name(blend);
        // A blend name without a PDF counterpart falls back to /Normal.
        state.replaceKey("/BM", QH::newName(std::string(mode.empty() ? "/Normal" : mode)));
        state.replaceKey("/CA", QH::newReal(opacity, 5));
        state.replaceKey("/ca", QH::newReal(opacity, 5));
      }
      if (overprinted) {
        state.replaceKey("/OP", QH::newBool(true));
        state.replaceKey("/op", QH::newBool(true));
        // With overprint mode 1, a DeviceCMYK component of zero leaves the ink below as it is;
        // with mode 0 it would erase it.
        state.replaceKey("/OPM", QH::newInteger(1));
      }
      gstates_.replaceKey("/GS" + std::to_string(n), state);
      gs = "/GS" + std::to_string(n) + " gs ";
    }
    // The form is stored once and drawn at each offset, so art that crosses the seam also shows up
    // on the other side. The offsets are inches, as the page matrix is already in force.
    for (double dx : wrap_offsets(bounds, where))
      body_.push_back("q " + gs + "1 0 0 1 " + num(dx) + " 0 cm /" + name + " Do Q");
  }

  // Returns false, with content and bounds untouched, when no item yields operators. Otherwise it
  // joins the items' operators in list order and sets bounds to the union of their boxes.
  bool draw_vector(const PrintValue& layer, const std::string& where, QH resources, std::string& content, Box& bounds) {
    const auto& items = list_of(layer, "items");
    QH shadings = QH::newDictionary();
    size_t shading_count = 0;
    std::vector<std::string> parts;
    std::vector<Box> boxes;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string item_where = where + ".items[" + std::to_string(i) + "]";
      // Called back by designer_item_ops for a gradient fill: it builds the shading for the item's
      // box, files it in this layer's resources and returns the name for the operators to use.
      auto shade = [&](const GradientFill& g, const Box& box) {
        const PrintValue& grad = *items[g.index].find("fill")->find("gradient");
        QH sh = designer_shading(pdf_, designer_gradient_of(grad), box);
        const std::string name = "Sh" + std::to_string(shading_count++);
        shadings.replaceKey("/" + name, sh);
        return name;
      };
      std::optional<std::pair<std::string, Box>> ops;
      // Faults in an item are thrown again with the place of the field, such as
      // layers[2].items[0].d, so that the message points into the document.
      try {
        ops = designer_item_ops(designer_vector_item_of(items[i], i), shade);
      } catch (const DesignerGradientError& e) {
        throw DesignerPrintError(item_where + ".fill.gradient", e.what());
      } catch (const DesignerValueError& e) {
        throw DesignerPrintError(item_where + ".d", e.what());
      }
      if (!ops) continue;
      parts.push_back(std::move(ops->first));
      boxes.push_back(ops->second);
    }
    if (parts.empty()) return false;
    if (shading_count > 0) resources.replaceKey("/Shading", shadings);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) content += '\n';
      content += parts[i];
    }
    bounds = designer_union(boxes);
    return true;
  }

  // Pixels are read and embedded once for each pair of pixel layer and mask; a later layer with
  // the same pair reuses the image and only brings its own matrix.
  std::string draw_raster(const PrintValue& layer, const std::string& where, const Matrix& m, QH resources) {
    const std::string pixel_layer = text_field(layer, "layer");
    const auto key = std::make_pair(pixel_layer, mask_of(layer));
    auto it = images_.find(key);
    if (it == images_.end()) {
      LayerImage li;
      li.pixels = designer_layer_pixels(*assets_, layer, where);
      const Pixels cmyk{li.pixels.cmyk.data(), li.pixels.width, li.pixels.height, 4};
      const Pixels alpha{li.pixels.alpha.data(), li.pixels.width, li.pixels.height, 1};
      // A shared pixel layer keeps one image without alpha in plain_, and each mask adds just a
      // soft mask. A pixel layer with a single mask gets its alpha built into its image.
      if (shared_.count(pixel_layer)) {
        auto p = plain_.find(pixel_layer);
        if (p == plain_.end()) p = plain_.emplace(pixel_layer, designer_cmyk_samples(pdf_, cmyk)).first;
        li.image = p->second;
        // When every alpha value is 255 there is nothing to hide, so the soft mask is left out.
        const bool opaque =
            std::all_of(li.pixels.alpha.begin(), li.pixels.alpha.end(), [](uint8_t a) { return a == 255; });
        li.soft = opaque ? QH::newNull() : designer_soft_mask(pdf_, alpha);
      } else {
        li.image = designer_cmyk_image(pdf_, cmyk, alpha);
        li.soft = QH::newNull();
      }
      // The samples are in the PDF now; plates need only the alpha.
      li.pixels.cmyk.clear();
      li.pixels.cmyk.shrink_to_fit();
      it = images_.emplace(key, std::move(li)).first;
    }
    LayerImage& li = it->second;
    const std::string id = text_field(layer, "id");
    // The pointer stays valid because elements of a std::map do not move when others are added.
    alphas_.emplace(id, Alpha{&li.pixels.alpha, li.pixels.width, li.pixels.height});
    rasters_.emplace(id, &layer);
    QH xo = QH::newDictionary();
    xo.replaceKey("/Im", li.image);
    resources.replaceKey("/XObject", xo);
    if (!li.soft.isNull()) {
      QH gs = QH::newDictionary();
      gs.replaceKey("/SM", li.soft);
      resources.replaceKey("/ExtGState", gs);
      // The matrix must come before the graphics state: a soft mask is placed by the matrix in
      // force when the state is set, and here it has to cover the same box as the image.
      return "q " + designer_cm(m) + " /SM gs /Im Do Q";
    }
    return "q " + designer_cm(m) + " /Im Do Q";
  }

  std::string draw_pdf(const PrintValue& layer, const std::string& where, const Matrix& m, QH resources) {
    std::filesystem::path path;
    try {
      path = assets_->pdf(text_field(layer, "place"));
    } catch (const DesignerAssetNotFound&) {
      throw DesignerPrintError(where + ".place", "no such placed PDF in the document");
    }
    auto src = std::make_unique<QPDF>();
    try {
      pdf::open_pdf(*src, path);
    } catch (const std::exception&) {
      throw DesignerPrintError(where + ".place", "the placed PDF does not open");
    }
    sources_.push_back(std::move(src));
    const std::string id = text_field(layer, "id");
    // A placed PDF has no alpha plane here, so its path is kept for plates that take their shape
    // from it, and `where` for reporting faults.
    placed_.emplace(id, std::make_pair(path, where));
    rasters_.emplace(id, &layer);
    const auto page_no = static_cast<long long>(number_field(layer, "page", 0));
    auto [form, to_unit] = designer_pdf_form(pdf_, *sources_.back(), page_no, where);
    QH xo = QH::newDictionary();
    xo.replaceKey("/Pg", form);
    resources.replaceKey("/XObject", xo);
    // The page is first brought to the unit square by to_unit and then to the layer's box by m.
    return "q " + designer_cm(designer_concat(m, to_unit)) + " /Pg Do Q";
  }

  // First loads the layers that exist only for plates, then builds one separation for each spot
  // colour with items. Shapes given as paths go into one form and items taken from layers into one
  // raster image.
  void draw_plates() {
    const auto& plate_layers = list_of(doc_, "plate_layers");
    for (size_t n = 0; n < plate_layers.size(); ++n) {
      const std::string where = field("plate_layers", n);
      if (!assets_) throw DesignerPrintError(where + ".layer", "a document to read it from");
      LayerPixels px = designer_layer_pixels(*assets_, plate_layers[n], where);
      // These layers are not painted on the page themselves; plates read their alpha, so the
      // colour samples are freed at once.
      px.cmyk.clear();
      px.cmyk.shrink_to_fit();
      const std::string id = text_field(plate_layers[n], "id");
      // Pointers into this element are kept below. Adding to the end of a std::deque leaves the
      // existing elements where they are, which a growing vector would not.
      plate_pixels_.push_back(std::move(px));
      const LayerPixels& kept = plate_pixels_.back();
      alphas_[id] = Alpha{&kept.alpha, kept.width, kept.height};
      rasters_[id] = &plate_layers[n];
    }
    const PrintValue* plates = doc_.find("plates");
    // One indirect object, so that the plates refer to the same overprint state instead of each
    // embedding a copy.
    QH overprint = pdf_.makeIndirectObject(QH::parse("<< /Type /ExtGState /OP true /op true /OPM 1 >>"));
    for (const prep::SpotLayer& spot : prep::SPOT_LAYERS) {
      static const PrintValue empty;
      const auto& items = plates ? list_of(*plates, spot.key) : list_of(empty, spot.key);
      if (items.empty()) continue;
      const std::string key(spot.key);
      const std::string plate_where = "plates." + key;
      // The function turns a tint into CMYK, for devices that do not have the spot ink.
      QH fn = pdf_.makeIndirectObject(prep::lab_make_spot_tint_fn(pdf_, spot.key));
      QH cs = QH::newArray();
      cs.appendItem(QH::newName("/Separation"));
      cs.appendItem(QH::newName(std::string(spot.colourant)));
      cs.appendItem(QH::newName("/DeviceCMYK"));
      cs.appendItem(fn);
      cs = pdf_.makeIndirectObject(cs);
      const std::string cs_name(spot.cs_key);
      colorspaces_.replaceKey(cs_name, cs);
      std::vector<std::string> draws, parts;
      std::vector<Box> boxes;
      std::vector<PlateSource> from_rasters;
      for (size_t i = 0; i < items.size(); ++i) {
        const PrintValue& item = items[i];
        if (item.find("from")) {
          PlateSource s;
          s.item = &item;
          const std::string from = text_field(item, "from");
          // The id must belong to a raster layer, a placed PDF or a plate layer; vector layers are
          // not recorded, and at() throws for an unknown id.
          s.layer = rasters_.at(from);
          if (auto a = alphas_.find(from); a != alphas_.end()) {
            s.alpha = a->second.data;
            s.alpha_width = a->second.width;
            s.alpha_height = a->second.height;
          }
          if (auto p = placed_.find(from); p != placed_.end()) {
            s.path = p->second.first;
            s.where = p->second.second;
          }
          from_rasters.push_back(std::move(s));
          continue;
        }
        std::pair<std::string, Box> path;
        try {
          path = designer_svg_to_pdf(text_field(item, "d"));
        } catch (const DesignerValueError& e) {
          throw DesignerPrintError(plate_where + "[" + std::to_string(i) + "].d", e.what());
        }
        const std::string fill = text_field(item, "fill_rule") == "evenodd" ? "f*" : "f";
        // Tint is a percentage in the document and a fraction in the PDF: 40 becomes 0.4, and an
        // absent tint means 100, full ink.
        parts.push_back("q " + cs_name + " cs " + num(number_field(item, "tint", 100) / 100) + " scn\n" + path.first +
                        "\n" + fill + " Q");
        boxes.push_back(path.second);
      }
      if (!parts.empty()) {
        const Box b = designer_union(boxes);
        QH resources = plate_resources(cs_name, cs, overprint);
        std::string content = "/GSop gs";
        for (const std::string& p : parts) content += "\n" + p;
        const Box box{b.x0 - DESIGNER_FORM_PAD, b.y0 - DESIGNER_FORM_PAD, b.x1 + DESIGNER_FORM_PAD, b.y1 + DESIGNER_FORM_PAD};
        xobjects_.replaceKey("/P_" + key, designer_form(pdf_, content, box, resources));
        for (double dx : wrap_offsets(b, plate_where))
          draws.push_back("q /GSop gs 1 0 0 1 " + num(dx) + " 0 cm /P_" + key + " Do Q");
      }
      if (!from_rasters.empty()) {
        // The sources are combined into one raster over the full width. It is handed shift_, so
        // the image below is placed once, without the wrap offsets that paths need.
        auto raster = designer_raster_plate(app_, from_rasters, W_, H_, shift_, dpi_, plate_where);
        if (raster) {
          QH image = designer_image(pdf_, Pixels{raster->samples.data(), raster->cols, raster->rows, 1}, cs);
          // Samples of 0 are not painted. Otherwise the empty parts of the image would set this
          // ink to zero over the path shapes drawn before it.
          image.getDict().replaceKey("/Mask", QH::parse("[0 0]"));
          raster->samples.clear();
          raster->samples.shrink_to_fit();
          QH resources = plate_resources(cs_name, cs, overprint);
          QH xo = QH::newDictionary();
          xo.replaceKey("/Im", image);
          resources.replaceKey("/XObject", xo);
          // Rows become inches by the vertical resolution. At 300 dpi, top = 300 and rows = 600
          // give 1 and 2, so the matrix puts the image's lower edge at y = 3 and its upper edge at
          // y = 1.
          const double top_in = raster->top / dpi_.second, rows_in = raster->rows / dpi_.second;
          const std::string content = "/GSop gs\nq " + num(W_) + " 0 0 " + num(-rows_in) + " 0 " +
                                      num(top_in + rows_in) + " cm /Im Do Q";
          const Box box{0, top_in - DESIGNER_FORM_PAD, W_, top_in + rows_in + DESIGNER_FORM_PAD};
          xobjects_.replaceKey("/PR_" + key, designer_form(pdf_, content, box, resources));
          draws.push_back("q /GSop gs /PR_" + key + " Do Q");
        }
      }
      // Without anything to draw, no optional content group is made, so the viewer's layer panel
      // shows no empty entry.
      if (draws.empty()) continue;
      QH ocg = QH::newDictionary();
      ocg.replaceKey("/Type", QH::newName("/OCG"));
      ocg.replaceKey("/Name", QH::newUnicodeString(prep::SPOT_OCG_NAMES.at(key)));
      ocg = pdf_.makeIndirectObject(ocg);
      ocgs_.push_back(ocg);
      properties_.replaceKey("/OC_" + key, ocg);
      gstates_.replaceKey("/GSop", overprint);
      // Marks the plate's drawing as belonging to its group, so a viewer can switch it on and off;
      // the name must match the key in properties_.
      body_.push_back("/OC /OC_" + key + " BDC");
      for (std::string& d : draws) body_.push_back(std::move(d));
      body_.push_back("EMC");
    }
  }

  // The offsets of art across the seam; a fault the check did not see is told at `where`.
  std::vector<double> wrap_offsets(const Box& b, const std::string& where) const {
    try {
      return designer_wrap_offsets(b.x0, b.x1, W_, shift_);
    } catch (const DesignerValueError& e) {
      throw DesignerPrintError(where, e.what());
    }
  }

  // A form looks names up in its own resources, so the colour space and overprint state have to be
  // listed here as well as on the page. The colour space name already includes its slash.
  static QH plate_resources(const std::string& cs_name, QH cs, QH overprint) {
    QH resources = QH::newDictionary();
    QH spaces = QH::newDictionary();
    spaces.replaceKey(cs_name, cs);
    resources.replaceKey("/ColorSpace", spaces);
    QH states = QH::newDictionary();
    states.replaceKey("/GSop", overprint);
    resources.replaceKey("/ExtGState", states);
    return resources;
  }

  std::string write() {
    QH page = QH::newDictionary();
    page.replaceKey("/Type", QH::newName("/Page"));
    QH media = QH::newArray();
    media.appendItem(QH::newInteger(0));
    media.appendItem(QH::newInteger(0));
    // Rounded to four decimals, the same number that are written: a width of 8.5 inches gives 612
    // points.
    media.appendItem(QH::newReal(isi::round_half_even(W_ * 72, 4), 4));
    media.appendItem(QH::newReal(isi::round_half_even(H_ * 72, 4), 4));
    page.replaceKey("/MediaBox", media);
    QH resources = QH::newDictionary();
    resources.replaceKey("/XObject", xobjects_);
    resources.replaceKey("/ExtGState", gstates_);
    resources.replaceKey("/ColorSpace", colorspaces_);
    resources.replaceKey("/Properties", properties_);
    page.replaceKey("/Resources", resources);
    std::string text;
    for (size_t i = 0; i < body_.size(); ++i) {
      if (i) text += '\n';
      text += body_[i];
    }
    page.replaceKey("/Contents", QH::newStream(&pdf_, text));
    // Makes the page blend in CMYK, the space of the art, rather than in a space the viewer
    // chooses.
    if (transparent_) page.replaceKey("/Group", QH::parse("<< /S /Transparency /CS /DeviceCMYK >>"));
    QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(pdf_.makeIndirectObject(page)), false);
    if (!ocgs_.empty()) {
      // Sorts only the list for the layer panel; the painting order is already fixed in body_.
      // Groups of equal rank keep the order in which the plates were drawn.
      std::stable_sort(ocgs_.begin(), ocgs_.end(), [](QH a, QH b) {
        return prep::spot_ocg_panel_rank(a.getKey("/Name").getUTF8Value()) <
               prep::spot_ocg_panel_rank(b.getKey("/Name").getUTF8Value());
      });
      QH list = QH::newArray(ocgs_);
      QH props = QH::newDictionary();
      props.replaceKey("/OCGs", list);
      QH d = QH::newDictionary();
      // All groups start visible.
      d.replaceKey("/ON", QH::newArray(ocgs_));
      d.replaceKey("/Order", QH::newArray(ocgs_));
      props.replaceKey("/D", d);
      pdf_.getRoot().replaceKey("/OCProperties", props);
    }
    QH info = QH::newDictionary();
    info.replaceKey("/Creator", QH::newUnicodeString(std::string(DESIGNER_CREATOR)));
    if (const std::string title = text_field(doc_, "name"); !title.empty())
      info.replaceKey("/Title", QH::newUnicodeString(title));
    pdf_.getTrailer().replaceKey("/Info", pdf_.makeIndirectObject(info));
    QPDFWriter w(pdf_);
    w.setCompressStreams(true);
    // The file identifier comes from the content, so that one design compiles to the same bytes
    // every time and its sends share one library file.
    w.setDeterministicID(true);
    return pdf::write_pdf_bytes(w);
  }

  core::App* app_;
  const PrintValue& doc_;
  const DesignerDocAssets* assets_;
  DeviceDpi dpi_;
  double W_ = 0, H_ = 0, shift_ = 0;
  QPDF pdf_;
  // Placed files stay open until the output exists: the writer reads copied streams from them.
  std::vector<std::unique_ptr<QPDF>> sources_;
  QH xobjects_, gstates_, colorspaces_, properties_;
  std::vector<std::string> body_;
  bool transparent_ = false;
  // Ids of pixel layers that are drawn with more than one mask.
  std::set<std::string> shared_;
  std::map<std::pair<std::string, std::optional<std::string>>, LayerImage> images_;
  std::map<std::string, QH> plain_;
  std::map<std::string, Alpha> alphas_;
  // Points into doc_ by layer id, so the document must not change or go away during the run.
  std::map<std::string, const PrintValue*> rasters_;
  std::map<std::string, std::pair<std::filesystem::path, std::string>> placed_;
  std::deque<LayerPixels> plate_pixels_;
  std::vector<QH> ocgs_;
};

}  // namespace

// `assets` may be null for a document with only vector layers and path plates; any other layer
// then ends in a DesignerPrintError. Without a device resolution the default is used, which
// matters for raster plates only.
std::string designer_compile_pdf(core::App* app, const PrintValue& doc, const DesignerDocAssets* assets,
                                 std::optional<DeviceDpi> device_dpi) {
  Compiler c(app, doc, assets, device_dpi.value_or(DESIGNER_DEFAULT_DPI));
  return c.run();
}

}  // namespace tollmark::designer
