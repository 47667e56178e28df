// The light scan of a chunk: its operators read straight from the scan text with byte patterns
// when they are all ones it understands, and the marked-content timeline of a planned stream.
#include <algorithm>
#include <charconv>

#include "preview/spot_inks/walker.hpp"
#include "preview/spot_inks/walker_util.hpp"

namespace tollmark::preview::spot_inks {

namespace {

// A name further back than this is not found, and light_chunk then declines the chunk instead of
// guessing.
constexpr size_t NAME_LOOK_BACK = 128;     // bytes searched for the name before cs/CS or colour operands
constexpr size_t NUMBERS_LOOK_BACK = 256;  // bytes searched for colour operands
constexpr size_t BDC_LOOK_BACK = 300;      // bytes searched for the optional-content tag of a BDC

// Yields one value for each token, so the caller can compare the count with the number of
// components. A token that cannot be read counts as 0 and is not dropped; "+0.5 1" gives 0.5 and
// 1.
std::vector<double> parse_numbers(std::string_view run) {
  std::vector<double> out;
  size_t i = 0;
  while (i < run.size()) {
    while (i < run.size() && is_white(static_cast<unsigned char>(run[i]))) ++i;
    size_t j = i;
    while (j < run.size() && !is_white(static_cast<unsigned char>(run[j]))) ++j;
    if (j > i) {
      std::string_view tok = run.substr(i, j - i);
      // from_chars does not accept a leading plus sign, which PDF numbers may have.
      if (!tok.empty() && tok[0] == '+') tok.remove_prefix(1);
      double v = 0;
      auto [ptr, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
      if (ec != std::errc() || ptr != tok.data() + tok.size()) {
        // "5." and ".5" forms that from_chars may not take whole: read them by hand.
        std::string t(tok);
        if (!t.empty() && t.back() == '.') t.pop_back();
        if (t.empty() || t == "-") t += "0";
        auto [p2, ec2] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec2 != std::errc()) v = 0;
        (void)p2;
      }
      out.push_back(v);
    }
    i = j;
  }
  return out;
}

}  // namespace

// A pattern is judged by the space found behind it; one without such a space is not spotty.
bool Walker::spotty(const Colour& colour) const {
  if (colour.sp->kind == "pattern") return colour.pspace && relevant(colour.pspace->inks());
  return relevant(colour.sp->inks());
}

// Saved states count as well, since a later Q can bring their colours back without another colour
// operator.
bool Walker::state_spotty(const State& state) const {
  if (spotty(state.fill) || spotty(state.stroke)) return true;
  for (const auto& saved : state.gstack)
    if (spotty(saved.fill) || spotty(saved.stroke)) return true;
  return false;
}

Verdict Walker::colour_verdict(const Colour& colour) {
  if (colour.sp->kind == "pattern" && colour.pv) return *colour.pv;
  return verdict(colour.sp, &colour.values);
}

// Follows the same rule as record_state in Walker::run; the two have to agree, or light and full
// scans of the same content would record different inks.
void Walker::record_colour(const Colour& colour, bool hidden) {
  if (colour.sp->kind == "pattern") {
    if (colour.pspace) record(colour.pspace, nullptr, hidden);
    return;
  }
  record(colour.sp, &colour.values, hidden);
}

// Has three outcomes: true or false when the text settles whether the span is hidden, and nullopt
// when it cannot. Callers must treat nullopt as a refusal and not as visible.
std::optional<bool> Walker::bdc_hidden(std::string_view scan, size_t p, QPDFObjectHandle properties) {
  // The window may reach back before the chunk being scanned, because mc_timeline calls this with
  // no chunk at all. For p = 1000 the search starts at 700.
  const size_t from = p > BDC_LOOK_BACK ? p - BDC_LOOK_BACK : 0;
  if (auto m = matcher_.search(oc_before_bdc(), scan, from, p)) {
    const std::string key = "/" + std::string(scan.substr(m->group_start, m->group_end - m->group_start));
    if (!properties.isDictionary() || !properties.hasKey(key)) return std::nullopt;
    return oc_hidden(properties.getKey(key));
  }
  // An optional-content tag with an inline dictionary is not parsed from text, so the question
  // stays open. Any other tag falls through to visible.
  if (matcher_.search(oc_inline_dict(), scan, from, p)) return std::nullopt;
  return false;
}

// Returns false when the chunk needs the full interpreter, an empty optional when it was handled
// without changes, and a string holding the new text when paints were replaced. Positions found in
// the scan text are used to cut `data`, so both must have the same length and offsets.
std::variant<bool, std::optional<std::string>> Walker::light_chunk(Plan& plan, std::string_view data, size_t a,
                                                                   size_t b, State& state, QPDFObjectHandle res) {
  const std::string_view scan = plan.scan();
  // These checks come first because one construct that the patterns do not cover would make
  // everything read after it unreliable.
  if (any_in(plan.bi_starts, a, b) || any_in(plan.trpos, a, b)) return false;
  if (matcher_.search(not_light_op(), scan, a, b)) return false;
  if (light_sh_blocked_ && matcher_.search(sh_op(), scan, a, b)) return false;

  // Works on copies of the whole state, stacks included, so that any return of false leaves
  // `state` as the caller passed it, ready for another way of handling the chunk.
  Colour fill = state.fill, stroke = state.stroke;
  int tr = state.tr;
  std::vector<SavedState> gstack = state.gstack;
  std::vector<bool> mstack = state.mstack;
  QPDFObjectHandle properties = res.isDictionary() ? res.getKey("/Properties") : QPDFObjectHandle::newNull();
  struct Edit {
    size_t from, to;
    std::string with;
  };
  std::vector<Edit> edits;

  size_t pos = a;
  while (pos < b) {
    auto m = matcher_.search(light_op(), scan, pos, b);
    if (!m) break;
    // An empty match would be found again at the same place, so the search then moves on by one
    // byte.
    pos = m->end > m->start ? m->end : m->end + 1;
    const size_t p = m->start;
    const std::string_view op = scan.substr(m->group_start, m->group_end - m->group_start);
    if (op == "q") {
      gstack.push_back({fill, stroke, tr});
    } else if (op == "Q") {
      if (!gstack.empty()) {
        fill = gstack.back().fill;
        stroke = gstack.back().stroke;
        tr = gstack.back().tr;
        gstack.pop_back();
      }
    } else if (op == "cs" || op == "CS") {
      // The window never reaches back past the chunk's start. With a = 1000 and p = 1050 the
      // search starts at 1000, not at 922.
      auto name = matcher_.search(trailing_name(), scan, std::max(a, p >= NAME_LOOK_BACK ? p - NAME_LOOK_BACK : 0), p);
      if (!name) return false;
      auto sp = space(QPDFObjectHandle::newName("/" + std::string(scan.substr(name->group_start,
                                                                                 name->group_end - name->group_start))),
                      res);
      std::vector<double> init;
      if (sp->kind == "sep" || sp->kind == "devn") init.assign(static_cast<size_t>(sp->ncomp), 1.0);
      (op == "cs" ? fill : stroke) = Colour{sp, std::move(init), std::nullopt, nullptr};
    } else if (op == "g" || op == "rg" || op == "k" || op == "G" || op == "RG" || op == "K") {
      const char* dev = (op == "g" || op == "G") ? "G" : (op == "rg" || op == "RG") ? "RGB" : "CMYK";
      (op == "g" || op == "rg" || op == "k" ? fill : stroke) = Colour{device_space(dev), {}, std::nullopt, nullptr};
    } else if (op == "sc" || op == "scn" || op == "SC" || op == "SCN") {
      Colour& cur = op[0] == 's' ? fill : stroke;
      // Selecting a pattern needs its object and operands, which the text scan does not read.
      if (cur.sp->kind == "pattern") return false;
      const size_t win = std::max(a, p >= NUMBERS_LOOK_BACK ? p - NUMBERS_LOOK_BACK : 0);
      auto run = matcher_.search(trailing_numbers(), scan, win, p);
      if (!run) return false;
      const size_t s = run->group_start;
      // A run that starts inside a token (a number cut by the window, a name ending in digits) is
      // not to be trusted.
      if (s > 0 && !is_white(static_cast<unsigned char>(scan[s - 1])) && !is_after_op(static_cast<unsigned char>(scan[s - 1])))
        return false;
      // A name in front of the numbers means that the operands are more than plain numbers.
      if (matcher_.search(trailing_name(), scan, std::max(a, s >= NAME_LOOK_BACK ? s - NAME_LOOK_BACK : 0), s))
        return false;
      if (cur.sp->kind == "sep" || cur.sp->kind == "devn") {
        auto values = parse_numbers(scan.substr(s, p - s));
        // A wrong count may come from a run cut short by the window, so the chunk is declined
        // rather than judged on partial values.
        if (static_cast<int>(values.size()) != cur.sp->ncomp) return false;
        // Zeroing components means rewriting operands, and the edits made here replace just paint
        // operators.
        if (rewrite_ && verdict(cur.sp, &values).is_zero()) return false;
        cur = Colour{cur.sp, std::move(values), std::nullopt, nullptr};
      }
    } else if (op == "BDC" || op == "BMC" || op == "EMC") {
      // Hidden spans matter here for recording alone, which does not take place while rewriting,
      // so mstack then goes back unchanged.
      if (rewrite_) continue;
      if (op == "EMC") {
        if (!mstack.empty()) mstack.pop_back();
      } else if (op == "BMC") {
        mstack.push_back(false);
      } else {
        auto hidden = bdc_hidden(scan, p, properties);
        if (!hidden) return false;
        mstack.push_back(*hidden);
      }
    } else {
      const std::string o(op);
      // Whatever operator is left is handled as a path paint, so a new operator in the light_op
      // pattern needs a branch of its own above this one.
      const bool fills = !(o == "S" || o == "s");
      const bool strokes = !(o == "f" || o == "F" || o == "f*");
      if (!rewrite_) {
        bool hidden = std::find(mstack.begin(), mstack.end(), true) != mstack.end();
        if (fills) record_colour(fill, hidden);
        if (strokes) record_colour(stroke, hidden);
        if (done_) break;
      } else {
        Verdict fv = fills ? colour_verdict(fill) : Verdict::keep();
        Verdict sv = strokes ? colour_verdict(stroke) : Verdict::keep();
        if (fv.is_zero() || sv.is_zero()) return false;
        if (!fv.is_hide() && !sv.is_hide()) continue;
        std::string with;
        // Must give the same operators as paint_replacement: with its fill hidden "b*" becomes
        // "s", with its stroke hidden "f*", and with both "n", which ends the path without
        // painting.
        if ((!fills || fv.is_hide()) && (!strokes || sv.is_hide()))
          with = "n";
        else if (fv.is_hide())
          with = o[0] == 'b' ? "s" : "S";
        else
          with = o.back() == '*' ? "f*" : "f";
        edits.push_back({p, m->end, std::move(with)});
      }
    }
  }

  // From here on the chunk is accepted, so the copies may replace the caller's state.
  state.fill = std::move(fill);
  state.stroke = std::move(stroke);
  state.tr = tr;
  state.gstack = std::move(gstack);
  state.mstack = std::move(mstack);
  if (edits.empty()) return std::optional<std::string>{};
  std::string out;
  out.reserve(b - a);
  size_t at = a;
  // The search moves forward only, so the edits are in order and do not overlap. For a chunk from
  // 100 to 140 with "B*" at 120 turned into "S", this copies 100 to 120, adds "S" and copies 122
  // to 140.
  for (const auto& e : edits) {
    out.append(data.substr(at, e.from - at));
    out += e.with;
    at = e.to;
  }
  out.append(data.substr(at, b - at));
  count("path_paint_suppressed", static_cast<long long>(edits.size()));
  return std::optional<std::string>{std::move(out)};
}

// Builds two parallel lists: the position of each mark, and the number of hidden spans open just
// after it. A hidden BDC, a BMC and two EMCs give 1, 1, 1, 0. A single BDC that the text cannot
// settle voids the whole timeline, since every later count would depend on it.
std::optional<Walker::Timeline> Walker::mc_timeline(const Plan& plan, QPDFObjectHandle res) {
  Timeline t;
  std::vector<bool> stack;
  int open_hidden = 0;
  QPDFObjectHandle properties = res.isDictionary() ? res.getKey("/Properties") : QPDFObjectHandle::newNull();
  const std::string_view scan = plan.scan();
  for (size_t i = 0; i < plan.mpos.size(); ++i) {
    const size_t p = plan.mpos[i];
    const int kind = plan.mkind[i];
    if (kind == MC_EMC) {
      // An EMC with nothing open changes no count but still gets its entry, so the lists keep one
      // entry for each mark in the plan.
      if (!stack.empty()) {
        if (stack.back()) --open_hidden;
        stack.pop_back();
      }
    } else if (kind == MC_BMC) {
      stack.push_back(false);
    } else {
      auto hidden = bdc_hidden(scan, p, properties);
      if (!hidden) return std::nullopt;
      stack.push_back(*hidden);
      if (*hidden) ++open_hidden;
    }
    t.positions.push_back(p);
    t.hidden_open.push_back(open_hidden);
  }
  return t;
}

}  // namespace tollmark::preview::spot_inks
