#pragma once
// The small records of the ink walker: colour-space records, colours, verdicts and the graphics
// state it carries through a content stream, with the module's constant tables.
//
// Records are immutable once made and shared through shared_ptr; the device records are made once
// and shared by every walker on every thread (read-only).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "preview/patch_spaces.hpp"

namespace tollmark::preview::spot_inks {

// Deepest nesting of forms, patterns and resource dictionaries entered (the page is level 0).
constexpr int MAX_DEPTH = PATCH_MAX_DEPTH;
// Content of at least this many decoded bytes is offered to the chunked walk.
constexpr size_t FAST_MIN_BYTES = 256000;
// Least distance in bytes between two chunk cuts.
constexpr size_t CHUNK_BYTES = 64000;
// Components at or below this magnitude count as no paint.
constexpr double TINT_EPSILON = 0.000001;

// Process colourants and the special names that are never spot inks (exact, case-sensitive).
bool is_process(std::string_view name);
bool is_non_ink(std::string_view name);

// Counter maps: statistics by key, found inks by name. A missing key counts 0.
using Counts = std::map<std::string, long long>;

struct Space;
using SpacePtr = std::shared_ptr<const Space>;

// A resolved colour space. kind is one of "dev", "sep", "devn", "indexed", "pattern", "other".
struct Space {
  std::string kind;
  std::vector<std::string> names;  // colourant names, in order
  SpacePtr base;                   // indexed and pattern spaces
  int ncomp = 1;

  // The spot inks the space can paint: for sep/devn its names that are neither process colourants
  // nor None/All (repeats kept); through indexed and pattern spaces, those of the base.
  std::vector<std::string> inks() const;

  static SpacePtr make(std::string kind, std::vector<std::string> names = {}, SpacePtr base = nullptr,
                       int ncomp = 1);
};

// The shared device record for "DeviceGray"/"G", "DeviceRGB"/"RGB", "DeviceCMYK"/"CMYK"; null for any
// other name.
SpacePtr device_space(std::string_view name);

// "keep", "hide", or "zero" with the DeviceN component positions to set to 0.
struct Verdict {
  enum class Kind { keep, hide, zero };
  Kind kind = Kind::keep;
  std::vector<int> indexes;  // ascending; only for zero

  static Verdict keep() { return {}; }
  static Verdict hide() { return {Kind::hide, {}}; }
  static Verdict zero(std::vector<int> idx) { return {Kind::zero, std::move(idx)}; }
  bool is_hide() const { return kind == Kind::hide; }
  bool is_zero() const { return kind == Kind::zero; }
  bool operator==(const Verdict&) const = default;
};

// A fill or stroke colour: its space, the component values last set (empty when not followed), and
// for a colour set through a pattern, the pattern's verdict and the space whose inks it paints.
struct Colour {
  SpacePtr sp;
  std::vector<double> values;
  std::optional<Verdict> pv;
  SpacePtr pspace;
};

// DeviceGray with no values: the colour of a fresh state.
Colour gray_colour();

struct SavedState {
  Colour fill, stroke;
  int tr = 0;
};

// The graphics state that the interpreter and the chunked walk carry.
struct State {
  Colour fill = gray_colour();
  Colour stroke = gray_colour();
  int tr = 0;
  std::vector<SavedState> gstack;
  std::vector<bool> mstack;  // one flag per open marked-content sequence: true when hidden
};

// Whether an ascending list holds a position p with a <= p < b.
bool any_in(const std::vector<size_t>& sorted_positions, size_t a, size_t b);

}  // namespace tollmark::preview::spot_inks
