#pragma once
// The ink walker: interprets the content of one PDF page (its content streams and the forms,
// patterns, shadings and images they draw) in one of two modes.
//  - Analysis (rewrite false): counts in found() the spot inks the page visibly paints, outside
//    optional content that the document's default configuration switches off.
//  - Rewrite (rewrite true): edits the page in its document so that the hidden inks paint nothing
//    while every other colour paints as before.
// Content of FAST_MIN_BYTES or more is walked in chunks planned at byte level; the rest is parsed
// whole. Forms and tiling patterns are walked once each, to a nesting depth of MAX_DEPTH.
//
// Failures inside the walk are counted in stats() under their own keys, not raised, so one bad
// object never ends the analysis of a page; what escapes process_page is for the caller.
//
// A derived walker may replace verdict() and set chunked_ / skip_chunks_; every verdict inside the
// walker goes through the virtual call. One walker, one page, one thread; it takes no lock.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "preview/spot_inks/byte_pattern.hpp"
#include "preview/spot_inks/content.hpp"
#include "preview/spot_inks/plan.hpp"
#include "preview/spot_inks/records.hpp"

namespace tollmark::preview::spot_inks {

using ObjGen = std::pair<int, int>;
using ObjGens = std::set<ObjGen>;

// The identity (object number, generation) of an indirect object; nothing for a direct one.
std::optional<ObjGen> objgen(QPDFObjectHandle o);
// A PDF name without its leading slash; the text of a string; the unparsed text of anything else.
std::string name_of(QPDFObjectHandle o);

class Walker {
 public:
  Walker(QPDF& pdf, const std::vector<std::string>& hidden_inks = {}, bool rewrite = false);
  virtual ~Walker() = default;
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Walks one page of the walker's document (edits it in rewrite mode).
  void process_page(QPDFObjectHandle page);

  // Takes the chunked walk for content of any size, cutting chunks at least `chunk_bytes` apart, so
  // that short content reaches every path of the chunked walk. Call before process_page.
  void walk_in_chunks(size_t chunk_bytes) {
    chunked_min_bytes_ = 0;
    chunk_bytes_ = chunk_bytes;
  }

  // The verdict on painting with `sp` (no space: keep). values: the colour's components, when known.
  virtual Verdict verdict(const SpacePtr& sp, const std::vector<double>* values = nullptr);

  const Counts& found() const { return found_; }
  const Counts& stats() const { return stats_; }
  Counts& stats() { return stats_; }
  bool rewrite() const { return rewrite_; }
  bool done() const { return done_; }
  const std::set<std::string>& hidden() const { return hidden_; }

  // The colour-space record of a colour-space object under the resources `res` (cached by identity).
  SpacePtr space(QPDFObjectHandle cs, QPDFObjectHandle res);
  // Records a paint in analysis mode (nothing in rewrite mode or inside hidden optional content).
  void record(const SpacePtr& sp, const std::vector<double>* values, bool in_hidden_oc);

  // Optional content.
  bool oc_hidden(QPDFObjectHandle d);
  const ObjGens& hidden_ocgs() const { return hidden_ocgs_; }

  // Resources.
  std::optional<std::set<std::string>> candidate_inks(QPDFObjectHandle res, int depth = 0, ObjGens* seen = nullptr);
  void neutralise(QPDFObjectHandle res, int depth = 0, ObjGens* seen = nullptr);
  bool relevant(const std::vector<std::string>& inks) const;
  std::optional<std::set<std::string>> gate_names(QPDFObjectHandle res,
                                                  const std::set<std::pair<std::string, std::string>>& exclude);

  // Streams.
  void process_form(QPDFObjectHandle x, QPDFObjectHandle parent_res, int depth);
  // (new content, true) when the content must be replaced, else (nothing, false).
  std::pair<std::optional<std::string>, bool> walk(QPDFObjectHandle obj, QPDFObjectHandle res, int depth);

  // The interpreter over parsed instructions; appends what must stand to `out`, answers whether it
  // replaced anything, and leaves `state` at the end of the instructions.
  bool run(const std::vector<Instruction>& instructions, QPDFObjectHandle res, int depth, State& state,
           std::vector<Instruction>& out);
  std::pair<std::optional<Verdict>, SpacePtr> pattern_verdict(QPDFObjectHandle pattern, const SpacePtr& pattern_space,
                                                             const std::vector<QPDFObjectHandle>& operands,
                                                             QPDFObjectHandle res, int depth);
  void zero_image_components(QPDFObjectHandle x, const SpacePtr& sp, const std::vector<int>& indexes);

  // Light scan and chunked walk.
  bool spotty(const Colour& colour) const;
  bool state_spotty(const State& state) const;
  Verdict colour_verdict(const Colour& colour);
  void record_colour(const Colour& colour, bool hidden);
  // false: not light (state untouched); nothing: handled, bytes unchanged; bytes: the chunk's new bytes.
  std::variant<bool, std::optional<std::string>> light_chunk(Plan& plan, std::string_view data, size_t a, size_t b,
                                                             State& state, QPDFObjectHandle res);
  struct Timeline {
    std::vector<size_t> positions;
    std::vector<int> hidden_open;
  };
  std::optional<Timeline> mc_timeline(const Plan& plan, QPDFObjectHandle res);
  bool replay(const Plan& plan, size_t a, size_t b, State& state, QPDFObjectHandle res);
  std::optional<std::pair<std::optional<std::string>, bool>> walk_chunked(std::string_view content,
                                                                          QPDFObjectHandle res, int depth);

 protected:
  bool chunked_ = true;      // large content goes to the chunked walk
  bool skip_chunks_ = true;  // the chunked walk may skip chunks that cannot paint a relevant ink
  size_t chunked_min_bytes_ = FAST_MIN_BYTES;  // content from this size on is large
  size_t chunk_bytes_ = CHUNK_BYTES;           // least distance between two chunk cuts

 private:
  SpacePtr resolve_space(QPDFObjectHandle cs, QPDFObjectHandle res, int nesting);
  SpacePtr space_nested(QPDFObjectHandle cs, QPDFObjectHandle res, int nesting);
  ObjGens default_hidden_ocgs();
  QPDFObjectHandle empty();
  // Whether the optional content named by the 300 bytes before a BDC is hidden; nothing when it
  // cannot be told.
  std::optional<bool> bdc_hidden(std::string_view scan, size_t p, QPDFObjectHandle properties);
  void count(const std::string& key, long long n = 1) { stats_[key] += n; }

  QPDF& pdf_;
  std::set<std::string> hidden_;
  bool rewrite_;
  ObjGens hidden_ocgs_;
  std::map<ObjGen, SpacePtr> cs_cache_;
  ObjGens done_streams_;
  ObjGens decoded_images_;
  ObjGens neutralised_;
  QPDFObjectHandle empty_form_;
  Counts stats_;
  Counts found_;
  std::optional<std::set<std::string>> candidates_;
  bool done_ = false;
  bool light_sh_blocked_ = false;
  Matcher matcher_;

};

}  // namespace tollmark::preview::spot_inks
