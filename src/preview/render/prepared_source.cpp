#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include "preview/render/prepared_source.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include "util/log.hpp"

#include <algorithm>

#include "pdf/qpdf_io.hpp"
#include "preview/render/upright_page.hpp"
#include "preview/spot_inks/visible_inks.hpp"

namespace tollmark::preview {

namespace {

std::string without_spaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

QPDFObjectHandle real_array(const std::vector<double>& values) {
  auto arr = QPDFObjectHandle::newArray();
  for (double v : values) arr.appendItem(QPDFObjectHandle::newReal(v, 1));
  return arr;
}

std::string alternate_name(QPDFObjectHandle alt) {
  if (alt.isName()) return alt.getName().substr(1);
  if (alt.isArray() && alt.getArrayNItems() > 0 && alt.getArrayItem(0).isName())
    return alt.getArrayItem(0).getName().substr(1);
  return "";
}

void hide_layers(QPDF& pdf, const std::set<std::string>& hide_set) {
  auto root = pdf.getRoot();
  auto props = root.getKey("/OCProperties");
  if (!props.isDictionary() || props.getKeys().empty()) return;
  auto ocgs = props.getKey("/OCGs");
  auto config = props.getKey("/D");
  if (!config.isDictionary()) config = QPDFObjectHandle::newDictionary();
  std::set<std::string> off_names;
  auto off = config.getKey("/OFF");
  if (off.isArray())
    for (auto& g : off.aitems())
      if (g.isDictionary() && g.getKey("/Name").isString()) off_names.insert(g.getKey("/Name").getUTF8Value());
  auto on_list = QPDFObjectHandle::newArray();
  auto off_list = QPDFObjectHandle::newArray();
  std::set<QPDFObjGen> asked;  // the groups hidden on request
  if (ocgs.isArray()) {
    for (auto& g : ocgs.aitems()) {
      std::string name = g.isDictionary() && g.getKey("/Name").isString() ? g.getKey("/Name").getUTF8Value() : "";
      bool hidden = hide_set.count(name) || off_names.count(name);
      (hidden ? off_list : on_list).appendItem(g);
      if (hide_set.count(name) == 0) continue;
      // A usage state (/View /ViewState /ON, as our own plate groups carry) outranks the
      // configuration in the rasteriser: the copy keeps none, so /OFF decides.
      if (g.isDictionary() && g.hasKey("/Usage")) g.removeKey("/Usage");
      if (g.isIndirect()) asked.insert(g.getObjGen());
    }
  }
  // Nor may an automatic state switch a hidden group back on.
  auto auto_states = config.getKey("/AS");
  if (auto_states.isArray())
    for (auto& entry : auto_states.aitems()) {
      if (!entry.isDictionary() || !entry.getKey("/OCGs").isArray()) continue;
      auto kept = QPDFObjectHandle::newArray();
      for (auto& g : entry.getKey("/OCGs").aitems())
        if (!(g.isIndirect() && asked.count(g.getObjGen()))) kept.appendItem(g);
      entry.replaceKey("/OCGs", kept);
    }
  config.replaceKey("/ON", on_list);
  config.replaceKey("/OFF", off_list);
  config.replaceKey("/BaseState", QPDFObjectHandle::newName("/OFF"));
  props.replaceKey("/D", config);
}

void hide_separations(QPDF& pdf, const std::set<std::string>& hide_set) {
  std::set<std::string> names;
  for (const auto& n : hide_set) names.insert(without_spaces(n));
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    auto res = page.getObjectHandle().getKey("/Resources");
    if (!res.isDictionary() || res.getKeys().empty()) continue;
    auto spaces = res.getKey("/ColorSpace");
    if (!spaces.isDictionary() || spaces.getKeys().empty()) continue;
    for (const auto& key : spaces.getKeys()) {
      auto cs = spaces.getKey(key);
      if (!cs.isArray() || cs.getArrayNItems() < 4) continue;
      auto kind = cs.getArrayItem(0);
      if (!kind.isName() || kind.getName() != "/Separation") continue;
      auto colorant = cs.getArrayItem(1);
      std::string name = colorant.isName() ? colorant.getName() : colorant.unparse();
      name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
      if (!names.count(without_spaces(name))) continue;
      auto tint = cs.getArrayItem(3);
      if (!tint.isDictionary() && !tint.isStream()) continue;
      auto dict = tint.isStream() ? tint.getDict() : tint;
      auto white = alternate_white(alternate_name(cs.getArrayItem(2)));
      dict.replaceKey("/C0", real_array(white));
      dict.replaceKey("/C1", real_array(white));
    }
  }
}

// Whether the page shows turned: a /Rotate on it or inherited from its page tree that is not a
// whole number of turns. The one-page copy drops it, so such a page must go through the copy.
bool page_turned(QPDFObjectHandle page) {
  for (int depth = 0; depth < 64 && page.isDictionary(); ++depth) {
    auto rotate = page.getKey("/Rotate");
    if (!rotate.isNull()) return !(rotate.isInteger() && rotate.getIntValue() % 360 == 0);
    page = page.getKey("/Parent");
  }
  return false;
}

// Whether hiding `hide_set` can change the page: nothing to hide changes nothing, nor do layers in
// a document without optional content.
bool hiding_changes(QPDF& pdf, const std::set<std::string>& hide_set, const std::string& hide_mode) {
  if (hide_set.empty()) return false;
  if (hide_mode != HIDE_MODE_OCG) return true;
  auto props = pdf.getRoot().getKey("/OCProperties");
  return props.isDictionary() && !props.getKeys().empty();
}

}  // namespace

std::vector<double> alternate_white(const std::string& alternate_space) {
  if (alternate_space == "DeviceCMYK") return {0, 0, 0, 0};
  if (alternate_space == "DeviceGray") return {1};
  if (alternate_space == "Lab") return {100, 0, 0};
  return {1, 1, 1};
}

PreparedSource prepared_preview_source(const std::filesystem::path& pdf_path, int page_num,
                                       const std::set<std::string>& hide_set, const std::string& hide_mode,
                                       const ProxyLookup& proxy) {
  PreparedSource out;
  std::filesystem::path source_path = pdf_path;
  int source_page = page_num;
  if (proxy) std::tie(source_path, source_page) = proxy(pdf_path, page_num);
  out.source_path = source_path;
  out.render_path = source_path;
  out.render_page = source_page;

  // One parse of the source serves the layer test, the plate strip and the edits.
  QPDF pdf;
  bool opened = true;
  try {
    pdf::open_pdf(pdf, source_path);
  } catch (const std::exception& e) {
    log::debug("Preview source could not be opened for editing: " + source_path.string() + ": " + e.what());
    opened = false;
  }

  bool strip = true;
  try {
    // The layers that decide are the requested file's own, also when a proxy stands in for it.
    if (source_path != pdf_path) strip = !pdf_has_toggleable_auto_spot_ocgs(pdf_path);
    else if (opened) strip = !has_toggleable_auto_spot_ocgs(pdf);
  } catch (const PlateLayerError& e) {
    // Malformed optional content: the plates cannot be switched, so they are stripped.
    log::debug("Preview plate layers unreadable for " + pdf_path.string() + ": " + e.what());
  }
  if (!opened) return out;

  QPDFPageDocumentHelper pages(pdf);
  auto all = pages.getAllPages();
  const int count = static_cast<int>(all.size());
  const int target = source_page >= 0 && source_page < count ? source_page : 0;
  if (count == 0) return out;

  bool stripped = false;
  if (strip) {
    try {
      stripped = strip_auto_spot_streams(pdf, all[static_cast<size_t>(target)].getObjectHandle());
    } catch (const std::exception& e) {
      log::debug("Preview plate streams not stripped for " + source_path.string() + ": " + e.what());
    }
  }

  // Nothing to change on a sound, upright page: the rasteriser reads the file itself, which draws
  // the same pixels as the one-page copy without writing and parsing that copy.
  if (!stripped && !pdf.anyWarnings() && !page_turned(all[static_cast<size_t>(target)].getObjectHandle()) &&
      !hiding_changes(pdf, hide_set, hide_mode)) {
    out.render_page = target;
    return out;
  }

  for (auto& p : all)
    if (p.getObjectHandle().hasKey("/Rotate")) p.getObjectHandle().removeKey("/Rotate");
  if (!hide_set.empty()) {
    if (hide_mode == HIDE_MODE_INK) {
      try {
        spot_inks::hide_inks(pdf, target, std::vector<std::string>(hide_set.begin(), hide_set.end()));
      } catch (const std::exception& e) {
        log::warning("Ink hide failed for " + pdf_path.string() + ": " + e.what());
      }
    } else if (hide_mode == HIDE_MODE_OCG) {
      hide_layers(pdf, hide_set);
    } else {
      hide_separations(pdf, hide_set);
    }
  }
  out.pdf_bytes = single_page_bytes(pdf, target);
  out.render_page = 0;
  return out;
}

std::set<std::string> parse_hide_names(std::string_view text) {
  std::set<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = text.substr(start, comma - start);
    const auto b = piece.find_first_not_of(" \t\r\n\f\v");
    if (b != std::string_view::npos) {
      const auto e = piece.find_last_not_of(" \t\r\n\f\v");
      out.emplace(piece.substr(b, e - b + 1));
    }
    start = comma + 1;
  }
  return out;
}

}  // namespace tollmark::preview
