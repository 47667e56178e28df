// The chunked walk of large content: planned at byte level, paints of shading and image resources
// found with one search over the whole content, then chunk by chunk skipped (replaying only saves
// and marked content), scanned light, or parsed and interpreted, with one state carried across.
#include <algorithm>

#include "preview/spot_inks/walker.hpp"
#include "preview/spot_inks/walker_util.hpp"

namespace tollmark::preview::spot_inks {

namespace {

// "Sh10|Sh1": names longest first, each escaped.
std::string alternation(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '|';
    // Names may contain "." or "+", which would act as pattern operators if left unescaped.
    out += BytePattern::escape(n);
  }
  return out;
}

// A resource whose paints can be found by a byte search and decided from its colour space alone,
// without parsing the chunk around them.
struct DirectPaint {
  std::string category;  // "/Shading" or "/XObject"
  std::string name;
  SpacePtr sp;
  std::string op;  // "sh" or "Do"
};

}  // namespace

// Carries the graphics and marked-content stacks across a chunk that is not interpreted. Marked
// content is read first and merely collected, because it can fail; on false the state is untouched
// and the caller can still process the chunk another way.
bool Walker::replay(const Plan& plan, size_t a, size_t b, State& state, QPDFObjectHandle res) {
  struct Action {
    bool pop;
    bool flag;
  };
  std::vector<Action> actions;
  if (!rewrite_) {
    QPDFObjectHandle properties = res.isDictionary() ? res.getKey("/Properties") : QPDFObjectHandle::newNull();
    // Relies on mpos being sorted. An operator at `a` belongs to this chunk, one at `b` to the
    // next.
    auto it = std::lower_bound(plan.mpos.begin(), plan.mpos.end(), a);
    for (size_t i = static_cast<size_t>(it - plan.mpos.begin()); i < plan.mpos.size() && plan.mpos[i] < b; ++i) {
      if (plan.mkind[i] == MC_EMC) {
        actions.push_back({true, false});
      } else if (plan.mkind[i] == MC_BMC) {
        actions.push_back({false, false});
      } else {
        auto hidden = bdc_hidden(plan.scan(), plan.mpos[i], properties);
        if (!hidden) return false;
        actions.push_back({false, *hidden});
      }
    }
  }
  auto it = std::lower_bound(plan.qpos.begin(), plan.qpos.end(), a);
  for (size_t i = static_cast<size_t>(it - plan.qpos.begin()); i < plan.qpos.size() && plan.qpos[i] < b; ++i) {
    if (plan.qkind[i] > 0) {
      // A save copies fill, stroke and tr; the matching restore puts them back. A restore without
      // a save is ignored, and saves left open stay on the stack for later chunks.
      state.gstack.push_back({state.fill, state.stroke, state.tr});
    } else if (!state.gstack.empty()) {
      state.fill = state.gstack.back().fill;
      state.stroke = state.gstack.back().stroke;
      state.tr = state.gstack.back().tr;
      state.gstack.pop_back();
    }
  }
  // Marked content and saves live on separate stacks, so applying one after the other gives the
  // same result as their original interleaving.
  for (const auto& act : actions) {
    if (act.pop) {
      if (!state.mstack.empty()) state.mstack.pop_back();
    } else {
      state.mstack.push_back(act.flag);
    }
  }
  return true;
}

// An empty outer result means that this walk gave up and the content has to be handled some other
// way. Otherwise the pair holds the new content and whether it changed; unchanged content is
// reported without a string.
std::optional<std::pair<std::optional<std::string>, bool>> Walker::walk_chunked(std::string_view content,
                                                                                QPDFObjectHandle res, int depth) {
  auto planned = plan(content, chunk_bytes_);
  if (!planned) {
    count("fast_fallback_scan");
    return std::nullopt;
  }
  Plan& pl = *planned;

  // Paints of shadings and images, decided for the whole content at once.
  std::vector<DirectPaint> direct;
  for (auto [category, op] : {std::pair<const char*, const char*>{"/Shading", "sh"}, {"/XObject", "Do"}}) {
    auto sub = res.isDictionary() ? res.getKey(category) : QPDFObjectHandle::newNull();
    if (!sub.isDictionary()) continue;
    for (auto& [key, value] : sub.ditems()) {
      const std::string name = key.size() > 1 ? key.substr(1) : std::string();
      auto id = objgen(value);
      // The name, without its slash, becomes part of a search pattern below. Other names, and
      // objects listed in neutralised_, are not decided here.
      if (!is_safe_name(name) || (id && neutralised_.count(*id))) continue;
      SpacePtr sp;
      try {
        auto d = dict_of(value);
        if (!d.isDictionary() || !d.hasKey("/ColorSpace")) continue;
        if (std::string(category) == "/XObject") {
          const std::string subtype = d.hasKey("/Subtype") ? name_of(d.getKey("/Subtype")) : "";
          // An image mask is painted in the current fill colour, so its own dictionary cannot tell
          // which ink it uses.
          if (subtype != "Image" || flag(d, "/ImageMask")) continue;
        }
        sp = space(d.getKey("/ColorSpace"), res);
        // When rewriting, just shadings with a hide verdict are taken, to be blanked; when
        // recording, any resource whose space names at least one ink.
        const bool keep = rewrite_ ? std::string(category) == "/Shading" && verdict(sp, nullptr).is_hide()
                                   : !sp->inks().empty();
        if (!keep) continue;
      } catch (const std::exception&) {
        // A resource that cannot be examined is passed over, and the others are still considered.
        continue;
      }
      direct.push_back({category, name, sp, op});
    }
  }
  std::optional<Timeline> timeline;
  if (!rewrite_ && !direct.empty()) {
    timeline = mc_timeline(pl, res);
    // Without a timeline it is unknown which paints are hidden. Clearing the list also empties
    // `exclude` below, so gate_names gets these resources without exceptions.
    if (!timeline) direct.clear();
  }

  std::string blank;
  bool has_blank = false;
  bool blanked_now = false;
  if (!direct.empty()) {
    // One search per operator, because a shading and an image may bear the same name and must not
    // be mixed up in by_name.
    for (const char* op : {"sh", "Do"}) {
      std::map<std::string, SpacePtr> by_name;
      std::vector<std::string> names;
      for (const auto& d : direct)
        if (d.op == op) {
          by_name[d.name] = d.sp;
          names.push_back(d.name);
        }
      if (names.empty()) continue;
      BytePattern pattern("/(" + alternation(names) + ")[" + std::string(WS_CLASS) + "]+" + op + std::string(NAME_END));
      const std::string_view scan = pl.scan();
      // The matches are gathered before the loop starts to overwrite the scan buffer they were
      // found in.
      auto matches = matcher_.find_all(pattern, scan, 0, scan.size());
      for (const auto& m : matches) {
        const std::string name(pl.scan().substr(m.group_start, m.group_end - m.group_start));
        if (rewrite_) {
          if (!has_blank) {
            blank.assign(content);
            has_blank = true;
          }
          // Overwritten with blanks and not removed, so every planned offset stays valid: "/Sh1
          // sh" becomes seven blanks. The scan copy gets the same treatment, so later searches do
          // not find the paint again.
          std::fill(blank.begin() + static_cast<long>(m.start), blank.begin() + static_cast<long>(m.end), ' ');
          auto& ms = pl.mutable_scan();
          std::fill(ms.begin() + static_cast<long>(m.start), ms.begin() + static_cast<long>(m.end), ' ');
          blanked_now = true;
          count("fast_sh_blanked");
        } else {
          // Finds the last marked-content event at or before the paint. With events at 10 and 50,
          // a paint at 30 takes the state of the event at 10; a paint before the first event
          // counts as visible.
          auto it = std::upper_bound(timeline->positions.begin(), timeline->positions.end(), m.start);
          long i = static_cast<long>(it - timeline->positions.begin()) - 1;
          const bool hidden = i >= 0 && timeline->hidden_open[static_cast<size_t>(i)] > 0;
          record(by_name[name], nullptr, hidden);
          count("fast_direct_recorded");
        }
      }
    }
    if (done_) return std::make_pair(std::optional<std::string>{}, false);
  }
  // Later steps read the blanked copy where there is one. It is as long as `content`, so the chunk
  // bounds fit both.
  const std::string_view cur = has_blank ? std::string_view(blank) : content;

  // Chunks that mention a resource able to paint a relevant ink are never skipped.
  std::set<std::pair<std::string, std::string>> exclude;
  // Paints already decided above need not keep a chunk from being skipped.
  for (const auto& d : direct) exclude.insert({d.category, d.name});
  auto gates = gate_names(res, exclude);
  if (!gates) {
    count("fast_fallback_names");
    return std::nullopt;
  }
  std::vector<size_t> refs;
  if (!gates->empty()) {
    BytePattern pattern("/(?:" + alternation({gates->begin(), gates->end()}) + ")" + std::string(NAME_END));
    for (const auto& m : matcher_.find_all(pattern, pl.scan(), 0, pl.scan().size())) refs.push_back(m.start);
  }

  State state;
  std::vector<std::optional<std::string>> pieces;
  bool changed = false;
  light_sh_blocked_ = false;
  // Inked shadings can be left at this point when their names were refused or the timeline was
  // missing. Their paints have not been recorded, which the flag makes known.
  if (!rewrite_ && direct.empty()) {
    auto shadings = res.isDictionary() ? res.getKey("/Shading") : QPDFObjectHandle::newNull();
    if (shadings.isDictionary())
      for (auto& [key, value] : shadings.ditems()) {
        auto d = dict_of(value);
        if (d.isDictionary() && d.hasKey("/ColorSpace") && !space(d.getKey("/ColorSpace"), res)->inks().empty()) {
          light_sh_blocked_ = true;
          break;
        }
      }
  }

  // Chunks must be taken in order, because `state` at the end of one is the start of the next. The
  // cheapest treatment comes first: skip, then light scan, then full parse.
  for (const auto& [a, b] : pl.chunks) {
    const bool structural = any_in(refs, a, b) || any_in(pl.bi_starts, a, b) || any_in(pl.trpos, a, b);
    // replay stands last in the condition because it changes the state; it must not run for a
    // chunk that another test rules out.
    if (skip_chunks_ && !structural && !state_spotty(state) && replay(pl, a, b, state, res)) {
      count("fast_chunks_skipped");
      count("fast_bytes_skipped", static_cast<long long>(b - a));
      pieces.emplace_back();
      continue;
    }
    auto light = light_chunk(pl, cur, a, b, state, res);
    // Alternative 1 means the light scan dealt with the chunk; its bytes are set only when they
    // replace the original. Anything else goes on to the parser.
    if (light.index() == 1) {
      count("fast_chunks_light");
      count("fast_bytes_light", static_cast<long long>(b - a));
      auto& bytes = std::get<1>(light);
      if (bytes) changed = true;
      pieces.push_back(std::move(bytes));
      if (done_) break;
      continue;
    }
    std::vector<Instruction> instructions;
    try {
      instructions = parse_content(pdf_, cur.substr(a, b - a));
    } catch (const std::exception&) {
      count("fast_fallback_parse");
      return std::nullopt;
    }
    std::vector<Instruction> out;
    // Runs also when nothing is rewritten, since it is given the state that later chunks go on
    // from.
    const bool ran_changed = run(instructions, res, depth, state, out);
    count("fast_chunks_parsed");
    count("fast_bytes_parsed", static_cast<long long>(b - a));
    if (ran_changed && rewrite_) {
      pieces.emplace_back(unparse_content(out));
      changed = true;
    } else {
      // An empty piece stands for "copy this chunk from `cur`".
      pieces.emplace_back();
    }
    if (done_) break;
  }
  // Blanked paints count as a change even if no chunk was rewritten, since the copied chunks then
  // come from the blanked text.
  if (rewrite_ && blanked_now) changed = true;
  if (!(changed && rewrite_)) return std::make_pair(std::optional<std::string>{}, false);
  // After an early break there are fewer pieces than chunks; the added empty ones make the rest be
  // copied as it stands.
  pieces.resize(pl.chunks.size());
  std::string joined;
  joined.reserve(cur.size() + pl.chunks.size());
  for (size_t i = 0; i < pl.chunks.size(); ++i) {
    // Keeps the last token of one piece from running into the first of the next; the reserve above
    // allows for these extra bytes.
    if (i > 0) joined += '\n';
    const auto [a, b] = pl.chunks[i];
    if (pieces[i])
      joined += *pieces[i];
    else
      joined.append(cur.substr(a, b - a));
  }
  return std::make_pair(std::optional<std::string>{std::move(joined)}, true);
}

}  // namespace tollmark::preview::spot_inks
