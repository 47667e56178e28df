// What a page's resources could paint, and the resource pass of rewrite mode.
#include <algorithm>
#include <stdexcept>

#include "preview/spot_inks/walker.hpp"
#include "preview/spot_inks/walker_util.hpp"

namespace tollmark::preview::spot_inks {

namespace {

// True when the object was entered before in this scan; marks it otherwise. Objects without an
// identity are never marked: each is visited at every use, the depth limit bounding the work.
bool seen_before(QPDFObjectHandle o, ObjGens& seen) {
  auto id = objgen(o);
  if (!id) return false;
  return !seen.insert(*id).second;
}

int pattern_type(QPDFObjectHandle pd) { return pd.hasKey("/PatternType") ? as_int(pd.getKey("/PatternType")) : 0; }

void add_all(std::set<std::string>& to, const std::vector<std::string>& inks) { to.insert(inks.begin(), inks.end()); }

}  // namespace

std::optional<std::set<std::string>> Walker::candidate_inks(QPDFObjectHandle res, int depth, ObjGens* seen) {
  ObjGens own;
  if (!seen) seen = &own;
  std::set<std::string> out;
  if (depth > MAX_DEPTH || !res.isDictionary()) return out;
  try {
    auto nested = [&](QPDFObjectHandle r) {
      auto inner = candidate_inks(r, depth + 1, seen);
      if (!inner) throw std::runtime_error("nested candidate scan failed");
      out.insert(inner->begin(), inner->end());
    };
    if (auto cs = res.getKey("/ColorSpace"); cs.isDictionary())
      for (auto& [name, value] : cs.ditems()) add_all(out, space(value, res)->inks());
    if (auto sh = res.getKey("/Shading"); sh.isDictionary())
      for (auto& [name, value] : sh.ditems()) {
        auto d = dict_of(value);
        if (d.isDictionary() && d.hasKey("/ColorSpace")) add_all(out, space(d.getKey("/ColorSpace"), res)->inks());
      }
    if (auto pats = res.getKey("/Pattern"); pats.isDictionary())
      for (auto& [name, value] : pats.ditems()) {
        auto pd = dict_of(value);
        const bool enters = !(pd.isDictionary() && pattern_type(pd) == 2 && pd.hasKey("/Shading"));
        // Marked only when its scan runs, so a pattern first met too deep is scanned at a shallower use.
        if (enters && depth + 1 > MAX_DEPTH) continue;
        if (seen_before(value, *seen)) continue;
        if (!pd.isDictionary()) throw std::invalid_argument("pattern is not a dictionary");
        if (pattern_type(pd) == 2 && pd.hasKey("/Shading")) {
          auto shd = dict_of(pd.getKey("/Shading"));
          auto cs = shd.isDictionary() && shd.hasKey("/ColorSpace") ? shd.getKey("/ColorSpace")
                                                                   : QPDFObjectHandle::newName("/DeviceGray");
          add_all(out, space(cs, res)->inks());
        } else {
          nested(pd.getKey("/Resources"));
        }
      }
    if (auto xobjs = res.getKey("/XObject"); xobjs.isDictionary())
      for (auto& [name, value] : xobjs.ditems()) {
        auto xd = dict_of(value);
        if (!xd.isDictionary()) continue;
        const std::string subtype = xd.hasKey("/Subtype") ? name_of(xd.getKey("/Subtype")) : "";
        if (subtype == "Form" && depth + 1 > MAX_DEPTH) continue;
        if (seen_before(value, *seen)) continue;
        if (subtype == "Image" && xd.hasKey("/ColorSpace"))
          add_all(out, space(xd.getKey("/ColorSpace"), res)->inks());
        else if (subtype == "Form")
          nested(xd.getKey("/Resources"));
      }
  } catch (const std::exception&) {
    count("candidate_scan_error");
    return std::nullopt;
  }
  return out;
}

QPDFObjectHandle Walker::empty() {
  if (empty_form_.isInitialized() && !empty_form_.isNull()) return empty_form_;
  auto form = QPDFObjectHandle::newStream(&pdf_, std::string());
  auto d = form.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  d.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 0 0]"));
  empty_form_ = form;
  if (auto id = objgen(form)) neutralised_.insert(*id);
  return empty_form_;
}

void Walker::neutralise(QPDFObjectHandle res, int depth, ObjGens* seen) {
  ObjGens own;
  if (!seen) seen = &own;
  if (depth > MAX_DEPTH || !res.isDictionary()) return;
  try {
    if (auto xobjs = res.getKey("/XObject"); xobjs.isDictionary()) {
      for (const auto& name : xobjs.getKeys()) {
        auto x = xobjs.getKey(name);
        auto id = objgen(x);
        if (id && neutralised_.count(*id)) continue;
        auto xd = dict_of(x);
        if (!xd.isDictionary()) continue;
        const std::string subtype = xd.hasKey("/Subtype") ? name_of(xd.getKey("/Subtype")) : "";
        if (subtype == "Image" && !flag(xd, "/ImageMask") && xd.hasKey("/ColorSpace")) {
          auto sp = space(xd.getKey("/ColorSpace"), res);
          auto v = verdict(sp, nullptr);
          if (v.is_hide()) {
            xobjs.replaceKey(name, empty());
            count("image_neutralised");
          } else if (v.is_zero() && id) {
            zero_image_components(x, sp, v.indexes);
            neutralised_.insert(*id);
          }
        } else if (subtype == "Form" && depth + 1 <= MAX_DEPTH && !seen_before(x, *seen)) {
          neutralise(xd.getKey("/Resources"), depth + 1, seen);
        }
      }
    }
    if (auto pats = res.getKey("/Pattern"); pats.isDictionary()) {
      for (auto& [name, value] : pats.ditems()) {
        auto pd = dict_of(value);
        if (!pd.isDictionary()) continue;
        if (objgen(value) && seen->count(*objgen(value))) continue;
        if (pattern_type(pd) != 1 || depth + 1 > MAX_DEPTH) continue;
        seen_before(value, *seen);
        neutralise(pd.getKey("/Resources"), depth + 1, seen);
      }
    }
  } catch (const std::exception&) {
    count("neutralise_error");
  }
}

bool Walker::relevant(const std::vector<std::string>& inks) const {
  if (inks.empty()) return false;
  if (!rewrite_) return true;
  return std::any_of(inks.begin(), inks.end(), [&](const std::string& i) { return hidden_.count(i) > 0; });
}

std::optional<std::set<std::string>> Walker::gate_names(
    QPDFObjectHandle res, const std::set<std::pair<std::string, std::string>>& exclude) {
  std::set<std::string> out;
  auto relevant_set = [&](const std::set<std::string>& s) { return relevant({s.begin(), s.end()}); };
  auto via_resources = [&](QPDFObjectHandle d) {
    if (!d.hasKey("/Resources")) return true;
    auto c = candidate_inks(d.getKey("/Resources"));
    return !c || relevant_set(*c);
  };
  for (const char* kind : {"/ColorSpace", "/Pattern", "/Shading", "/XObject"}) {
    auto sub = res.getKey(kind);
    if (!sub.isDictionary()) continue;
    for (auto& [key, value] : sub.ditems()) {
      const std::string name = key.size() > 1 && key[0] == '/' ? key.substr(1) : key;
      auto id = objgen(value);
      if ((id && neutralised_.count(*id)) || exclude.count({kind, name})) continue;
      bool gated;
      try {
        const std::string k = kind;
        auto d = dict_of(value);
        if (k == "/ColorSpace") {
          gated = relevant(space(value, res)->inks());
        } else if (k == "/Shading") {
          gated = d.isDictionary() && d.hasKey("/ColorSpace") && relevant(space(d.getKey("/ColorSpace"), res)->inks());
        } else if (k == "/Pattern") {
          if (!d.isDictionary()) throw std::invalid_argument("pattern is not a dictionary");
          if (pattern_type(d) == 2 && d.hasKey("/Shading")) {
            auto shd = dict_of(d.getKey("/Shading"));
            auto cs = shd.isDictionary() && shd.hasKey("/ColorSpace") ? shd.getKey("/ColorSpace")
                                                                     : QPDFObjectHandle::newName("/DeviceGray");
            gated = relevant(space(cs, res)->inks());
          } else {
            gated = via_resources(d);
          }
        } else {
          if (!d.isDictionary()) throw std::invalid_argument("XObject is not a dictionary");
          const std::string subtype = d.hasKey("/Subtype") ? name_of(d.getKey("/Subtype")) : "";
          if (subtype == "Image")
            gated = d.hasKey("/ColorSpace") && !flag(d, "/ImageMask") && relevant(space(d.getKey("/ColorSpace"), res)->inks());
          else if (subtype == "Form")
            gated = via_resources(d);
          else
            gated = false;
        }
      } catch (const std::exception&) {
        gated = true;
      }
      if (gated) {
        if (!is_safe_name(name)) return std::nullopt;
        out.insert(name);
      }
    }
  }
  return out;
}

}  // namespace tollmark::preview::spot_inks
