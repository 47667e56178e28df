// Optional content that the document's default configuration switches off.
#include <stdexcept>

#include "preview/spot_inks/walker.hpp"
#include "preview/spot_inks/walker_util.hpp"

namespace tollmark::preview::spot_inks {

namespace {

std::vector<QPDFObjectHandle> items(QPDFObjectHandle o) {
  std::vector<QPDFObjectHandle> out;
  if (o.isArray())
    for (int i = 0; i < o.getArrayNItems(); ++i) out.push_back(o.getArrayItem(i));
  return out;
}

ObjGens identities(QPDFObjectHandle list) {
  ObjGens out;
  for (auto& o : items(list))
    if (auto id = objgen(o)) out.insert(*id);
  return out;
}

}  // namespace

ObjGens Walker::default_hidden_ocgs() {
  ObjGens hidden;
  auto root = pdf_.getRoot();
  if (!root.isDictionary() || !root.hasKey("/OCProperties")) return hidden;
  auto props = root.getKey("/OCProperties");
  if (!props.isDictionary() || props.getKeys().empty()) return hidden;
  auto d = props.hasKey("/D") ? props.getKey("/D") : QPDFObjectHandle::newDictionary();
  if (!d.isDictionary()) d = QPDFObjectHandle::newDictionary();
  const bool base_off = d.hasKey("/BaseState") && name_of(d.getKey("/BaseState")) == "OFF";
  const ObjGens on = d.hasKey("/ON") ? identities(d.getKey("/ON")) : ObjGens{};
  const ObjGens off = d.hasKey("/OFF") ? identities(d.getKey("/OFF")) : ObjGens{};
  if (!props.hasKey("/OCGs")) return hidden;
  for (auto& group : items(props.getKey("/OCGs"))) {
    auto id = objgen(group);
    if (!id) continue;
    bool visible = !base_off;
    if (on.count(*id)) visible = true;
    if (off.count(*id)) visible = false;
    if (!visible) hidden.insert(*id);
  }
  return hidden;
}

bool Walker::oc_hidden(QPDFObjectHandle d) {
  try {
    if (!d.isDictionary()) throw std::invalid_argument("optional content is not a dictionary");
    const std::string type = d.hasKey("/Type") ? name_of(d.getKey("/Type")) : "";
    if (type == "OCG") {
      auto id = objgen(d);
      return id && hidden_ocgs_.count(*id) > 0;
    }
    if (type != "OCMD") return false;
    if (!d.hasKey("/OCGs") || d.getKey("/OCGs").isNull()) return false;
    auto ocgs = d.getKey("/OCGs");
    std::vector<QPDFObjectHandle> entries = ocgs.isArray() ? items(ocgs) : std::vector<QPDFObjectHandle>{ocgs};
    size_t on = 0;
    for (auto& e : entries) {
      auto id = objgen(e);
      if (!id || !hidden_ocgs_.count(*id)) ++on;
    }
    const size_t off = entries.size() - on;
    const std::string policy = d.hasKey("/P") ? name_of(d.getKey("/P")) : "AnyOn";
    bool shown;
    if (policy == "AllOn")
      shown = off == 0;
    else if (policy == "AnyOff")
      shown = off > 0;
    else if (policy == "AllOff")
      shown = on == 0;
    else
      shown = on > 0;
    return !shown;
  } catch (const std::exception&) {
    count("oc_eval_error");
    return false;
  }
}

}  // namespace tollmark::preview::spot_inks
