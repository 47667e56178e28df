// The interpreter of parsed content: follows fill and stroke colours, text render mode, saved
// states and marked content through the operators that decide which inks are painted.
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_set>

#include "preview/spot_inks/walker.hpp"
#include "preview/spot_inks/walker_util.hpp"

namespace tollmark::preview::spot_inks {

namespace {

bool is_fill_op(const std::string& op) { return op == "f" || op == "F" || op == "f*"; }
bool is_stroke_op(const std::string& op) { return op == "S" || op == "s"; }
bool is_both_op(const std::string& op) { return op == "B" || op == "B*" || op == "b" || op == "b*"; }
bool is_text_op(const std::string& op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

// Operators outside this set are copied by run without a look at their operands. One that run
// should handle must be listed here too, or its branch is never reached.
bool is_interesting(const std::string& op) {
  static const std::unordered_set<std::string> ops = {
      "q",  "Q",  "cs", "CS", "g",  "rg",  "k",   "G",   "RG",  "K",  "sc", "scn", "SC", "SCN", "BDC", "BMC", "EMC",
      "Tr", "sh", "Do", std::string(INLINE_IMAGE_OP), "f", "F", "f*", "S", "s", "B", "B*", "b", "b*", "Tj", "TJ", "'", "\""};
  return ops.count(op) > 0;
}

// The operator that paints what is left when the fill, the stroke or both are hidden.
std::string paint_replacement(const std::string& op, bool fill_hidden, bool stroke_hidden, bool fills, bool strokes) {
  const bool all = (!fills || fill_hidden) && (!strokes || stroke_hidden);
  if (all) return "n";
  // "b" and "b*" close the path before painting, so the stroke that remains has to be "s"; for "B"
  // and "B*" it is "S".
  if (fill_hidden) return op[0] == 'b' ? "s" : "S";
  // A fill closes open subpaths by itself, so "b" needs no closing form here. The star has to
  // survive because it selects the even-odd rule: "b*" without its stroke becomes "f*".
  return op.back() == '*' ? "f*" : "f";
}

// The exception for a missing operand is caught inside run's loop, which then counts the error and
// keeps the instruction as it was.
QPDFObjectHandle operand(const Instruction& ins, size_t i) {
  if (i >= ins.operands.size()) throw std::invalid_argument("missing operand");
  return ins.operands[i];
}

}  // namespace

// Walks the instructions once, appending each one or its replacement to `out`, and returns true if
// at least one was replaced. Changes made directly to objects, such as a new /Decode on an image,
// do not show in that result. State carries over between calls, so content split into pieces has
// to be run in order with the same `state`.
bool Walker::run(const std::vector<Instruction>& instructions, QPDFObjectHandle res, int depth, State& state,
                 std::vector<Instruction>& out) {
  Colour fill = state.fill, stroke = state.stroke;
  int tr = state.tr;
  // The two stacks are references and change in `state` at once, while fill, stroke and tr are
  // working copies that go back after the loop.
  auto& gstack = state.gstack;
  auto& mstack = state.mstack;
  // Both caches are keyed by the operand's text and live for one call, because a resource name has
  // a meaning only within this `res`.
  std::map<std::string, std::pair<SpacePtr, bool>> shading_cache;
  std::map<std::string, QPDFObjectHandle> xobject_cache;
  bool changed = false;

  // One hidden level is enough to hide everything nested in it, so the whole stack is searched and
  // not just its top.
  auto hidden_span = [&]() {
    for (bool f : mstack)
      if (f) return true;
    return false;
  };
  // A pattern's verdict was worked out when the pattern was selected and is reused for each paint.
  // Without one, the space and its values decide.
  auto paint_verdict = [&](const Colour& c) {
    if (c.sp->kind == "pattern" && c.pv) return *c.pv;
    return verdict(c.sp, &c.values);
  };
  // A pattern colour is recorded under the space found behind it. A coloured tiling pattern has
  // none, since its own content is processed separately.
  auto record_state = [&](const Colour& c, bool hidden) {
    if (c.sp->kind == "pattern") {
      if (c.pspace) record(c.pspace, nullptr, hidden);
    } else {
      record(c.sp, &c.values, hidden);
    }
  };

  for (const auto& ins : instructions) {
    // Once done_ is set the rest of the input is not copied, so `out` then holds just the part
    // handled so far.
    if (done_) break;
    const std::string& op = ins.op;
    if (!is_interesting(op)) {
      out.push_back(ins);
      continue;
    }
    // Unset keeps the instruction, an empty list removes it, and a filled list takes its place.
    std::optional<std::vector<Instruction>> replacement;
    try {
      if (op == "q") {
        gstack.push_back({fill, stroke, tr});
      } else if (op == "Q") {
        // A Q without its q leaves the colours as they are.
        if (!gstack.empty()) {
          fill = gstack.back().fill;
          stroke = gstack.back().stroke;
          tr = gstack.back().tr;
          gstack.pop_back();
        }
      } else if (op == "cs" || op == "CS") {
        auto sp = space(operand(ins, 0), res);
        std::vector<double> init;
        // PDF starts Separation and DeviceN colours at full tint, so painting right after cs, with
        // no scn, uses 1.0 for each component. Other spaces start with no values.
        if (sp->kind == "sep" || sp->kind == "devn") init.assign(static_cast<size_t>(sp->ncomp), 1.0);
        Colour c{sp, std::move(init), std::nullopt, nullptr};
        (op == "cs" ? fill : stroke) = std::move(c);
      } else if (op == "g" || op == "rg" || op == "k" || op == "G" || op == "RG" || op == "K") {
        const char* dev = (op == "g" || op == "G") ? "G" : (op == "rg" || op == "RG") ? "RGB" : "CMYK";
        // Device colours are kept without their numbers; the space alone stands for them.
        Colour c{device_space(dev), {}, std::nullopt, nullptr};
        (op == "g" || op == "rg" || op == "k" ? fill : stroke) = std::move(c);
      } else if (op == "sc" || op == "scn" || op == "SC" || op == "SCN") {
        const bool lower = op[0] == 's';
        Colour& cur = lower ? fill : stroke;
        const SpacePtr sp = cur.sp;
        QPDFObjectHandle last = ins.operands.empty() ? QPDFObjectHandle::newNull() : ins.operands.back();
        if (sp->kind == "pattern" && !ins.operands.empty() && last.isName()) {
          auto pattern = lookup(res, "/Pattern", last.getName());
          // Operands before the pattern name are the tint for an uncoloured tiling pattern, as in
          // "0.5 /P1 scn", where `rest` holds 0.5.
          std::vector<QPDFObjectHandle> rest(ins.operands.begin(), ins.operands.end() - 1);
          auto [pv, pspace] = pattern_verdict(pattern, sp, rest, res, depth);
          cur = Colour{sp, cur.values, pv, pspace};
        } else if (sp->kind == "sep" || sp->kind == "devn") {
          std::vector<double> values;
          for (const auto& o : ins.operands) values.push_back(as_real(o));
          auto v = verdict(sp, &values);
          // Zeroing edits the colour operator itself, so later paints need no change. With indexes
          // {1}, "0.2 0.7 scn" becomes "0.2 0 scn".
          if (v.is_zero() && rewrite_) {
            auto ops = ins.operands;
            for (int i : v.indexes)
              if (static_cast<size_t>(i) < ops.size()) ops[static_cast<size_t>(i)] = QPDFObjectHandle::newInteger(0);
            replacement = std::vector<Instruction>{make_instruction(op, std::move(ops))};
            count("devn_components_zeroed");
          }
          // The colour keeps the values as read, not the zeroed ones, so recording still sees the
          // inks that the content asked for.
          cur = Colour{sp, std::move(values), std::nullopt, nullptr};
        }
      } else if (op == "BDC") {
        bool hidden = false;
        // Marked content with another tag is pushed as visible. It still needs its entry, or its
        // EMC would close an enclosing span.
        if (name_of(operand(ins, 0)) == "OC" && operand(ins, 0).isName()) {
          auto props = operand(ins, 1);
          if (props.isName()) props = lookup(res, "/Properties", props.getName());
          hidden = oc_hidden(props);
        }
        mstack.push_back(hidden);
      } else if (op == "BMC") {
        mstack.push_back(false);
      } else if (op == "EMC") {
        if (!mstack.empty()) mstack.pop_back();
      } else if (op == "Tr") {
        tr = as_int(operand(ins, 0));
      } else if (is_fill_op(op) || is_stroke_op(op) || is_both_op(op)) {
        // Anything that is not a pure stroke fills, and anything that is not a pure fill strokes,
        // so the "B" family sets both.
        const bool fills = !is_stroke_op(op), strokes = !is_fill_op(op);
        const bool hs = hidden_span();
        // Recording comes before the rewrite and uses the original colours, so a paint that is
        // about to be suppressed is still recorded.
        if (fills) record_state(fill, hs);
        if (strokes) record_state(stroke, hs);
        if (rewrite_) {
          const bool fh = fills && paint_verdict(fill).is_hide();
          const bool sh = strokes && paint_verdict(stroke).is_hide();
          if (fh || sh) {
            replacement = std::vector<Instruction>{make_instruction(paint_replacement(op, fh, sh, fills, strokes))};
            count("path_paint_suppressed");
          }
        }
      } else if (is_text_op(op)) {
        // Modes 3 and 7 paint nothing, so neither flag is set for them. Modes 4 to 6 paint like 0
        // to 2 and also add the glyphs to the clipping path.
        const bool fills = tr == 0 || tr == 2 || tr == 4 || tr == 6;
        const bool strokes = tr == 1 || tr == 2 || tr == 5 || tr == 6;
        const bool hs = hidden_span();
        if (fills) record_state(fill, hs);
        if (strokes) record_state(stroke, hs);
        if (rewrite_) {
          const bool fh = fills && paint_verdict(fill).is_hide();
          const bool sh = strokes && paint_verdict(stroke).is_hide();
          if (fh || sh) {
            const bool fill_kept = fills && !fh, stroke_kept = strokes && !sh;
            int mode = fill_kept && stroke_kept ? 2 : fill_kept ? 0 : stroke_kept ? 1 : 3;
            // Adding 4 keeps the clipping part of the mode. With tr 6 and a hidden fill, the
            // stroke alone gives 1 and the result is 5; with both hidden, 3 becomes 7.
            if (tr >= 4) mode += 4;
            // The text operator stays between two Tr operators, because dropping it would lose the
            // advance of the text position and, for the quote operators, the move to the next
            // line. The second Tr restores the mode for the text that follows.
            replacement = std::vector<Instruction>{
                make_instruction("Tr", {QPDFObjectHandle::newInteger(mode)}), ins,
                make_instruction("Tr", {QPDFObjectHandle::newInteger(tr)})};
            count("text_suppressed");
          }
        }
      } else if (op == "sh") {
        const std::string key = operand(ins, 0).unparse();
        auto it = shading_cache.find(key);
        if (it == shading_cache.end()) {
          auto shading = lookup(res, "/Shading", operand(ins, 0).getName());
          auto d = dict_of(shading);
          auto sp = space(d.isDictionary() ? d.getKey("/ColorSpace") : QPDFObjectHandle::newNull(), res);
          auto id = objgen(shading);
          // The neutralised flag is read at the first use of the name and holds for the rest of
          // this call. A shading without an object id counts as not neutralised.
          it = shading_cache.emplace(key, std::make_pair(sp, id && neutralised_.count(*id) > 0)).first;
        }
        const auto& [sp, is_neutralised] = it->second;
        record(sp, nullptr, hidden_span());
        if (rewrite_ && !is_neutralised && verdict(sp, nullptr).is_hide()) {
          // sh paints by itself and leaves no path or position behind, so it can be removed
          // without a substitute.
          replacement = std::vector<Instruction>{};
          count("shading_suppressed");
        }
      } else if (op == "Do") {
        const std::string key = operand(ins, 0).unparse();
        auto it = xobject_cache.find(key);
        if (it == xobject_cache.end())
          it = xobject_cache.emplace(key, lookup(res, "/XObject", operand(ins, 0).getName())).first;
        auto x = it->second;
        auto xd = dict_of(x);
        if (!xd.isDictionary()) throw std::invalid_argument("XObject is not a dictionary");
        const std::string subtype = xd.hasKey("/Subtype") ? name_of(xd.getKey("/Subtype")) : "";
        const bool x_hidden = xd.hasKey("/OC") && oc_hidden(xd.getKey("/OC"));
        if (subtype == "Form") {
          auto id = objgen(x);
          // Forms are entered just when they can be seen, so inks inside a hidden form are not
          // recorded from here. The Do itself stays in either case; any rewriting happens in the
          // form's own content.
          if (!(id && neutralised_.count(*id)) && !hidden_span() && !x_hidden) process_form(x, res, depth + 1);
        } else if (subtype == "Image") {
          // A stencil mask has no colour space of its own and is painted with the current fill
          // colour, so that colour decides.
          if (flag(xd, "/ImageMask")) {
            record_state(fill, hidden_span() || x_hidden);
            if (rewrite_ && paint_verdict(fill).is_hide()) replacement = std::vector<Instruction>{};
          } else if (xd.hasKey("/ColorSpace")) {
            auto sp = space(xd.getKey("/ColorSpace"), res);
            record(sp, nullptr, hidden_span() || x_hidden);
            if (rewrite_) {
              auto v = verdict(sp, nullptr);
              if (v.is_hide())
                replacement = std::vector<Instruction>{};
              else if (v.is_zero())
                zero_image_components(x, sp, v.indexes);
            }
          }
          if (replacement && replacement->empty()) count("image_suppressed");
        }
      } else if (op == INLINE_IMAGE_OP) {
        auto d = ins.operands.empty() ? QPDFObjectHandle::newDictionary() : ins.operands[0];
        if (!d.isDictionary()) d = QPDFObjectHandle::newDictionary();
        if (flag(d, "/IM") || flag(d, "/ImageMask")) {
          record_state(fill, hidden_span());
          if (rewrite_ && paint_verdict(fill).is_hide()) replacement = std::vector<Instruction>{};
        } else {
          // Inline images may use the short key /CS or the long one. With neither, the image is
          // handled as DeviceGray.
          auto cs = d.hasKey("/CS")           ? d.getKey("/CS")
                    : d.hasKey("/ColorSpace") ? d.getKey("/ColorSpace")
                                              : QPDFObjectHandle::newName("/DeviceGray");
          auto sp = space(cs, res);
          record(sp, nullptr, hidden_span());
          if (rewrite_ && verdict(sp, nullptr).is_hide()) replacement = std::vector<Instruction>{};
        }
        if (replacement && replacement->empty()) count("inline_image_suppressed");
      }
    } catch (const std::exception& e) {
      // A failing operator does not stop the walk: it is counted by operator and kind of failure,
      // and its original instruction is kept even if a replacement had already been built.
      count("op_error:" + op + ":" + failure_kind(e));
      replacement.reset();
    }
    if (!replacement) {
      out.push_back(ins);
    } else {
      changed = true;
      for (auto& r : *replacement) out.push_back(std::move(r));
    }
  }
  state.fill = std::move(fill);
  state.stroke = std::move(stroke);
  state.tr = tr;
  return changed;
}

// Returns the verdict for painting with the pattern and the space to record for it, which is null
// when there is none to name. The verdict is reached at selection time, so a bad pattern throws at
// scn and not at the paint that uses it.
std::pair<std::optional<Verdict>, SpacePtr> Walker::pattern_verdict(QPDFObjectHandle pattern,
                                                                    const SpacePtr& pattern_space,
                                                                    const std::vector<QPDFObjectHandle>& operands,
                                                                    QPDFObjectHandle res, int depth) {
  auto pd = dict_of(pattern);
  if (!pd.isDictionary()) throw std::invalid_argument("pattern is not a dictionary");
  const int type = pd.hasKey("/PatternType") ? as_int(pd.getKey("/PatternType")) : 0;
  if (type == 2) {
    auto shading = dict_of(pd.getKey("/Shading"));
    if (!shading.isDictionary()) throw std::invalid_argument("shading pattern without its shading");
    // A pattern without its own /Resources has its colour space names looked up in those of the
    // content that selects it.
    auto pres = pd.hasKey("/Resources") ? pd.getKey("/Resources") : res;
    auto pspace = space(shading.getKey("/ColorSpace"), pres);
    // A shading is kept or hidden as a whole: it has no single operand to zero, so any verdict
    // other than hide becomes keep.
    return {verdict(pspace, nullptr).is_hide() ? Verdict::hide() : Verdict::keep(), pspace};
  }
  if (type == 1) {
    const int paint_type = pd.hasKey("/PaintType") ? as_int(pd.getKey("/PaintType")) : 1;
    // An uncoloured tiling pattern takes its colour from the operands, read in the base space of
    // the pattern space. For "0.5 /P1 scn" over a one-ink base, the verdict is that of a 0.5 tint.
    if (paint_type == 2 && pattern_space && pattern_space->base) {
      std::vector<double> values;
      for (const auto& o : operands) values.push_back(as_real(o));
      return {verdict(pattern_space->base, &values), pattern_space->base};
    }
    // A coloured tiling pattern sets colours in its own content, so that content is processed like
    // a form and the pattern stays selected.
    process_form(pattern, res, depth + 1);
    return {Verdict::keep(), nullptr};
  }
  return {Verdict::keep(), nullptr};
}

void Walker::zero_image_components(QPDFObjectHandle x, const SpacePtr& sp, const std::vector<int>& indexes) {
  auto id = objgen(x);
  // Each image object is handled and counted once, however often it is drawn. It is marked before
  // /Decode is read, so a malformed array throws on the first use and is not tried again.
  if (!id || decoded_images_.count(*id)) return;
  decoded_images_.insert(*id);
  auto d = dict_of(x);
  std::vector<double> decode;
  if (d.hasKey("/Decode")) {
    auto arr = d.getKey("/Decode");
    if (!arr.isArray()) throw std::invalid_argument("/Decode is not an array");
    for (int i = 0; i < arr.getArrayNItems(); ++i) decode.push_back(as_real(arr.getArrayItem(i)));
  } else {
    // Without /Decode, each component gets the range 0 to 1, written out so that single pairs can
    // be changed.
    for (int i = 0; i < sp->ncomp; ++i) {
      decode.push_back(0.0);
      decode.push_back(1.0);
    }
  }
  for (int i : indexes) {
    const size_t at = 2 * static_cast<size_t>(i);
    // A pair of equal ends maps every sample to that value, so the component becomes 0 while the
    // image data stays untouched. With three components and indexes {1}, 0 1 0 1 0 1 becomes 0 1 0
    // 0 0 1. Indexes beyond the array are ignored.
    if (i >= 0 && at + 1 < decode.size()) decode[at] = decode[at + 1] = 0.0;
  }
  auto arr = QPDFObjectHandle::newArray();
  for (double v : decode) arr.appendItem(real_object(v));
  d.replaceKey("/Decode", arr);
  count("image_components_zeroed");
}

}  // namespace tollmark::preview::spot_inks
