/*
 * Resolves PDF colour spaces into small records, decides what happens to a paint in one of them,
 * and drives the walk over a page and the forms it draws. A page walk settles the resources first,
 * then reads the content, in chunks when it is large, otherwise parsed whole. Forms come back
 * through the same walk one level deeper. Analysis adds to the found counts, while a rewrite hands
 * back new bytes that the caller of the walk puts into the document. The caches keyed by object
 * identity live as long as the walker, so they hold for one document only.
 */
#include "preview/spot_inks/walker.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <stdexcept>

#include "preview/spot_inks/walker_util.hpp"

namespace tollmark::preview::spot_inks {

// An object whose identity cannot be read counts as a direct one, so it is neither cached nor
// marked as walked.
std::optional<ObjGen> objgen(QPDFObjectHandle o) {
  try {
    if (!o.isIndirect()) return std::nullopt;
    return ObjGen{o.getObjectID(), o.getGeneration()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string name_of(QPDFObjectHandle o) {
  if (o.isName()) {
    std::string n = o.getName();
    return n.empty() || n[0] != '/' ? n : n.substr(1);
  }
  if (o.isString()) return o.getUTF8Value();
  std::string text = o.unparse();
  return !text.empty() && text[0] == '/' ? text.substr(1) : text;
}

Walker::Walker(QPDF& pdf, const std::vector<std::string>& hidden_inks, bool rewrite)
    : pdf_(pdf), hidden_(hidden_inks.begin(), hidden_inks.end()), rewrite_(rewrite) {
  hidden_ocgs_ = default_hidden_ocgs();
}

SpacePtr Walker::space(QPDFObjectHandle cs, QPDFObjectHandle res) { return space_nested(cs, res, 0); }

// The record is stored only after it is resolved. A space that refers to itself is therefore not
// found in the cache on the way down, and the nesting limit ends it. When resolving throws,
// nothing is stored.
SpacePtr Walker::space_nested(QPDFObjectHandle cs, QPDFObjectHandle res, int nesting) {
  auto key = objgen(cs);
  if (key) {
    auto it = cs_cache_.find(*key);
    if (it != cs_cache_.end()) return it->second;
  }
  auto sp = resolve_space(cs, res, nesting);
  if (key) cs_cache_[*key] = sp;
  return sp;
}

SpacePtr Walker::resolve_space(QPDFObjectHandle cs, QPDFObjectHandle res, int nesting) {
  // A colour space that leads back to itself ends here instead of recursing without end.
  if (nesting > MAX_DEPTH) return Space::make("other");
  if (cs.isName()) {
    const std::string n = name_of(cs);
    // Device names are settled before the resources, so an entry of the same name under
    // /ColorSpace is not looked at.
    if (auto dev = device_space(n)) return dev;
    if (n == "Pattern") return Space::make("pattern");
    try {
      auto entry = lookup(res, "/ColorSpace", "/" + n);
      return space_nested(entry, res, nesting + 1);
    } catch (const std::exception&) {
      // Covers a missing entry as well as a malformed space behind the name. A malformed array
      // passed in directly has no such catch and throws to the caller.
      return Space::make("other");
    }
  }
  if (cs.isArray() && cs.getArrayNItems() >= 1) {
    const std::string family = name_of(cs.getArrayItem(0));
    const int n = cs.getArrayNItems();
    auto second = [&]() {
      if (n < 2) throw std::invalid_argument(family + " space without its second element");
      return cs.getArrayItem(1);
    };
    // Names are held without their slash, the form in which they are compared with hidden_: a
    // Separation of /Gold becomes "sep" with the one name "Gold".
    if (family == "Separation") return Space::make("sep", {name_of(second())}, nullptr, 1);
    if (family == "DeviceN" || family == "NChannel") {
      auto arr = second();
      if (!arr.isArray()) throw std::invalid_argument("DeviceN colourants are not an array");
      std::vector<std::string> names;
      for (int i = 0; i < arr.getArrayNItems(); ++i) names.push_back(name_of(arr.getArrayItem(i)));
      int count = static_cast<int>(names.size());
      return Space::make("devn", std::move(names), nullptr, count);
    }
    // The single component is the palette index, not a tint; the inks are known only through the
    // base record.
    if (family == "Indexed" || family == "I") return Space::make("indexed", {}, space_nested(second(), res, nesting + 1), 1);
    if (family == "Pattern")
      return Space::make("pattern", {}, n > 1 ? space_nested(cs.getArrayItem(1), res, nesting + 1) : nullptr, 1);
    if (family == "ICCBased") {
      auto d = dict_of(second());
      // A profile stream without /N counts as three components; an /N that is not a number throws
      // from as_int.
      int ncomp = 3;
      if (d.isDictionary() && d.hasKey("/N")) ncomp = as_int(d.getKey("/N"));
      return Space::make("dev", {}, nullptr, ncomp);
    }
    if (family == "Lab" || family == "CalRGB") return Space::make("other", {}, nullptr, 3);
    return Space::make("other", {}, nullptr, 1);
  }
  return Space::make("other");
}

// Example with the names Gold, Cyan, None, Gold hidden and TINT_EPSILON between 0 and 0.5: hid is
// {0} and rest is {1}. The tints 0.8, 0, 0 give hide, since nothing else would paint; 0.8, 0.5, 0
// give zero with index 0, so that Cyan still paints.
Verdict Walker::verdict(const SpacePtr& sp, const std::vector<double>* values) {
  if (!sp || hidden_.empty()) return Verdict::keep();
  if (sp->kind == "sep") return hidden_.count(sp->names.at(0)) ? Verdict::hide() : Verdict::keep();
  if (sp->kind == "devn") {
    std::vector<int> hid, rest;
    for (size_t i = 0; i < sp->names.size(); ++i) {
      if (hidden_.count(sp->names[i]))
        hid.push_back(static_cast<int>(i));
      else if (sp->names[i] != "None")
        rest.push_back(static_cast<int>(i));
    }
    if (hid.empty()) return Verdict::keep();
    if (rest.empty()) return Verdict::hide();
    // Tints count only when there is one for each name. Otherwise the other colourants are taken
    // as painting, and the answer is zero rather than hide.
    if (values && !values->empty() && values->size() == sp->names.size()) {
      bool all_zero = true;
      for (int i : rest)
        if (std::abs((*values)[static_cast<size_t>(i)]) >= TINT_EPSILON) all_zero = false;
      if (all_zero) return Verdict::hide();
    }
    return Verdict::zero(std::move(hid));
  }
  // The palette index says nothing about tints, so the base is judged without values. Only a base
  // made up wholly of hidden inks hides the paint; a zero verdict on the base becomes keep here.
  if (sp->kind == "indexed" && sp->base && (sp->base->kind == "sep" || sp->base->kind == "devn"))
    return verdict(sp->base, nullptr).is_hide() ? Verdict::hide() : Verdict::keep();
  return Verdict::keep();
}

void Walker::record(const SpacePtr& sp, const std::vector<double>* values, bool in_hidden_oc) {
  if (in_hidden_oc || !sp || rewrite_) return;
  std::vector<std::string> inks;
  // With a tint for each name, only the inks that really print are counted: Gold 0.7 and White 0
  // add one to Gold and nothing to White.
  if (sp->kind == "devn" && values && !values->empty() && values->size() == sp->names.size()) {
    for (size_t i = 0; i < sp->names.size(); ++i)
      if ((*values)[i] > TINT_EPSILON && !is_process(sp->names[i]) && !is_non_ink(sp->names[i]))
        inks.push_back(sp->names[i]);
  } else if (sp->kind == "sep" && values && !values->empty() && (*values)[0] <= TINT_EPSILON) {
    // tint 0: no ink
  } else {
    // Reached also when the tints are unknown or do not match the names; the paint then counts for
    // the inks the record answers.
    inks = sp->inks();
  }
  for (const auto& ink : inks) found_[ink] += 1;
  // Once each candidate has been found at least once, further walking can add no new name. Without
  // a candidate set, done_ stays as it is.
  if (candidates_) {
    bool all = true;
    for (const auto& c : *candidates_)
      if (!found_.count(c)) {
        all = false;
        break;
      }
    if (all) done_ = true;
  }
}

void Walker::process_page(QPDFObjectHandle page) {
  // A page without /Resources of its own takes them from the page tree, as viewers do.
  QPDFObjectHandle res = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  if (!res.isDictionary()) res = QPDFObjectHandle::newDictionary();
  if (!rewrite_) {
    candidates_ = candidate_inks(res);
    // An empty set means there is no ink to look for, so the content is not read. No set at all is
    // different: the page is then walked.
    if (candidates_ && candidates_->empty()) return;
  } else {
    neutralise(res);
  }
  auto [data, changed] = walk(page, res, 0);
  // The page gets a new stream instead of an edit of the old one, so another page that shares the
  // old content keeps it.
  if (changed && data) page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf_, std::move(*data)));
}

void Walker::process_form(QPDFObjectHandle x, QPDFObjectHandle parent_res, int depth) {
  auto ref = objgen(x);
  if (ref) {
    // The mark is set before the walk, so a form that draws itself ends here on the second
    // meeting.
    if (done_streams_.count(*ref)) return;
    // Marked only when the walk will run: a form first met too deep is still walked at a
    // shallower use.
    if (depth <= MAX_DEPTH) done_streams_.insert(*ref);
  }
  auto d = dict_of(x);
  QPDFObjectHandle res = d.isDictionary() && d.hasKey("/Resources") ? d.getKey("/Resources") : parent_res;
  // Whatever the form's walk does to this flag ends with the form; the content that drew it goes
  // on with its own value.
  const bool saved_sh_blocked = light_sh_blocked_;
  auto [data, changed] = walk(x, res, depth);
  light_sh_blocked_ = saved_sh_blocked;
  // The form is edited in place, so its other uses show the new bytes too. The null filter and
  // parameters drop the old entries, because the new bytes are not compressed.
  if (changed && data && x.isStream())
    x.replaceStreamData(*data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

// Content that is too deep, unreadable or unparsable is counted and answered without a
// replacement, which leaves the stream in the document as it was.
std::pair<std::optional<std::string>, bool> Walker::walk(QPDFObjectHandle obj, QPDFObjectHandle res, int depth) {
  if (depth > MAX_DEPTH) {
    count("depth_limit");
    return {std::nullopt, false};
  }
  std::optional<std::string> data;
  try {
    data = content_bytes(obj);
  } catch (const std::exception&) {
    data.reset();
  }
  if (chunked_ && data && data->size() >= chunked_min_bytes_) {
    // No answer from the chunked walk means it could not handle this content, which is then parsed
    // whole below.
    auto answer = walk_chunked(*data, res, depth);
    if (answer) return *answer;
  }
  std::vector<Instruction> instructions;
  try {
    // A failed read is raised again here so that it is counted under the same key as a failed
    // parse.
    if (!data) throw std::runtime_error("content cannot be read");
    instructions = parse_content(pdf_, *data);
  } catch (const std::exception&) {
    count("parse_error");
    return {std::nullopt, false};
  }
  std::vector<Instruction> out;
  State state;
  bool changed = run(instructions, res, depth, state, out);
  if (changed && rewrite_) return {unparse_content(out), true};
  return {std::nullopt, false};
}

}  // namespace tollmark::preview::spot_inks
