/*
 * Opens the PDF with qpdf and gathers a JSON summary from the first page's box, resources and
 * content, and from the document's objects and group list. Spot colourants are first entered with
 * a null group from the page's colour spaces; the content walk then fills in the group in which
 * each is drawn. The walk writes straight into the caller's spots and overprint flag, which must
 * outlive it. A fault met during the walk is held until check() is called, so that call has to
 * follow the parsing.
 */
#include "designer/compiler/pdf_report.hpp"

#ifndef POINTERHOLDER_TRANSITION
// Has to stand before the first qpdf header, because the headers read it; a value set by the build
// is kept.
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

#include "isi/printer_models.hpp"
#include "pdf/memory_open.hpp"

namespace tollmark::designer {

namespace {

using QH = QPDFObjectHandle;

QH required(QH dict, const std::string& key, const std::string& what) {
  if (!dict.isDictionary() || !dict.hasKey(key)) throw std::runtime_error("the print PDF has no " + what);
  return dict.getKey(key);
}

// A dictionary entry that may be absent (an empty dictionary then).
QH optional_dict(QH dict, const std::string& key) {
  // For an absent key getKey gives a null object, which fails the dictionary test and ends in the
  // empty dictionary, so callers can ask for keys without testing first.
  if (dict.isDictionary()) {
    QH v = dict.getKey(key);
    if (v.isDictionary()) return v;
  }
  return QH::newDictionary();
}

// The colourant of a Separation space, or "" when the value is none.
std::string separation_colourant(QH space) {
  if (!space.isArray() || space.getArrayNItems() < 2) return {};
  QH first = space.getArrayItem(0);
  if (!first.isNameAndEquals("/Separation")) return {};
  QH name = space.getArrayItem(1);
  if (!name.isName()) return {};
  // Drops the leading slash that qpdf keeps in names: "/Spot 1" becomes "Spot 1".
  return name.getName().substr(1);
}

bool overprints(QH form_resources) {
  QH states = optional_dict(form_resources, "/ExtGState");
  if (!states.hasKey("/GSop")) return false;
  QH gs = states.getKey("/GSop");
  if (!gs.isDictionary()) return false;
  QH op = gs.getKey("/OP"), fill_op = gs.getKey("/op");
  long long opm = 0;
  if (gs.hasKey("/OPM")) {
    QH m = gs.getKey("/OPM");
    if (m.isInteger()) opm = m.getIntValue();
    else if (m.isReal()) opm = static_cast<long long>(m.getNumericValue());
    else throw std::runtime_error("the print PDF's overprint mode is no number");
  }
  return op.isBool() && op.getBoolValue() && fill_op.isBool() && fill_op.getBoolValue() && opm == 1;
}

// The page's content, one operator at a time as the parser reads it: only the first two operands
// of the operator at hand are kept (the most any operator of the report looks at), so a page of any
// length is walked in the same small memory. Tracks the group each spot colour is painted in and
// whether every spot painting overprints.
class ContentWalk : public QPDFObjectHandle::ParserCallbacks {
 public:
  ContentWalk(QH properties, QH xobjects, Json& spots, bool& overprint)
      : properties_(properties), xobjects_(xobjects), spots_(spots), overprint_(overprint) {}

  void handleObject(QH obj) override {
    // After the first fault the rest of the content is passed over, so the first fault is the one
    // reported.
    if (error_) return;
    if (!obj.isOperator()) {
      // Operands past the second are counted but not stored, so the test for exactly two operands
      // at BDC still holds.
      if (operands_ < 2) first_[operands_] = obj;
      ++operands_;
      return;
    }
    try {
      apply(obj.getOperatorValue());
    } catch (...) {
      // Kept here so that the fault reaches the caller through check() and does not travel through
      // the library's parser.
      error_ = std::current_exception();
    }
    operands_ = 0;
    first_[0] = first_[1] = QH();
  }
  void handleEOF() override {}

  // Throws the first fault met on the way.
  void check() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void apply(const std::string& op) {
    if (op == "BDC") {
      if (operands_ == 2 && first_[0].isNameAndEquals("/OC")) {
        QH name = first_[1];
        if (!name.isName() || !properties_.hasKey(name.getName()))
          throw std::runtime_error("the print PDF names a group it does not hold");
        QH g = properties_.getKey(name.getName());
        QH n = g.isDictionary() ? g.getKey("/Name") : QH::newNull();
        // A group whose name is no string gives "", which stays distinct from null, the mark for
        // painting outside a group.
        group_ = n.isString() ? Json(n.getUTF8Value()) : Json("");
      }
    } else if (op == "EMC") {
      group_ = nullptr;
    } else if (op == "Do") {
      if (operands_ == 0 || !first_[0].isName() || !xobjects_.hasKey(first_[0].getName()))
        throw std::runtime_error("the print PDF draws a form it does not hold");
      QH form = xobjects_.getKey(first_[0].getName());
      QH form_dict = form.isStream() ? form.getDict() : form;
      QH form_resources = optional_dict(form_dict, "/Resources");
      QH form_spaces = optional_dict(form_resources, "/ColorSpace");
      for (const std::string& key : form_spaces.getKeys()) {
        const std::string c = separation_colourant(form_spaces.getKey(key));
        if (c.empty()) continue;
        // A colourant drawn in several forms keeps the group of the last one.
        spots_[c] = group_;
        // One spot form without overprint settles the flag for the page, as nothing sets it back;
        // a page that draws no spot leaves it true.
        if (!overprints(form_resources)) overprint_ = false;
      }
    }
  }

  QH properties_, xobjects_;
  Json& spots_;
  bool& overprint_;
  Json group_ = nullptr;
  QH first_[2];
  size_t operands_ = 0;
  std::exception_ptr error_;
};

}  // namespace

Json designer_pdf_report(const std::string& pdf_bytes) {
  QPDF pdf;
  pdf::open_pdf_bytes(pdf, pdf_bytes, "print.pdf");
  const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (pages.empty()) throw std::runtime_error("the print PDF has no page");
  QH page = pages.front().getObjectHandle();
  QH media = required(page, "/MediaBox", "page box");
  if (!media.isArray() || media.getArrayNItems() != 4) throw std::runtime_error("the print PDF's page box is not four numbers");
  double box[4];
  for (int i = 0; i < 4; ++i) {
    QH v = media.getArrayItem(i);
    if (!v.isNumber()) throw std::runtime_error("the print PDF's page box is not four numbers");
    box[i] = v.getNumericValue();
  }

  // Counts image streams over the whole document, whether or not the page draws them; soft masks
  // are image streams too and count as well.
  long long images = 0;
  for (QH obj : pdf.getAllObjects())
    if (obj.isStream() && obj.getDict().getKey("/Subtype").isNameAndEquals("/Image")) ++images;

  Json spots = Json::object();
  bool overprint = true;
  QH resources = required(page, "/Resources", "page resources");
  QH spaces = optional_dict(resources, "/ColorSpace");
  // Null stays for a colourant that the page declares but does not draw through a form.
  for (const std::string& key : spaces.getKeys())
    if (const std::string c = separation_colourant(spaces.getKey(key)); !c.empty()) spots[c] = nullptr;

  QH properties = optional_dict(resources, "/Properties");
  QH xobjects = optional_dict(resources, "/XObject");
  ContentWalk walk(properties, xobjects, spots, overprint);
  QPDFPageObjectHelper(page).parseContents(&walk);
  walk.check();

  Json ocgs = Json::array();
  // A document without optional content gives an empty dictionary here, then a null list, and the
  // report holds an empty array.
  QH oc = optional_dict(pdf.getRoot(), "/OCProperties");
  QH list = oc.getKey("/OCGs");
  if (list.isArray())
    for (QH g : list.aitems()) {
      QH n = g.isDictionary() ? g.getKey("/Name") : QH::newNull();
      if (!n.isString()) throw std::runtime_error("the print PDF lists a group without a name");
      ocgs.push_back(n.getUTF8Value());
    }

  Json out = Json::object();
  // 72 points make an inch: a box from 0, 0 to 600, 792 gives 8.3333 and 11. Taking differences
  // lets the box start anywhere.
  out["page_in"] = Json::array({isi::round_half_even((box[2] - box[0]) / 72, 4), isi::round_half_even((box[3] - box[1]) / 72, 4)});
  out["spots"] = spots;
  out["ocgs"] = ocgs;
  out["spots_overprint"] = overprint;
  out["images"] = images;
  return out;
}

}  // namespace tollmark::designer
