#pragma once
// Repaints the inks of a PDF's colour spaces as grey: every Separation, DeviceN and NChannel space
// (also as the base of an Indexed or Pattern space) that names an ink of a set is rewritten so the
// ink paints grey with darkness equal to its tint (tint 0 white, tint 1 black). Used to make spot
// layers visible to the rasteriser whatever their alternate colour.
//
// Works in place on a QPDF document the caller owns (QPDF's types are only forward-declared here);
// QPDF errors are not caught. Not shared between threads.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QPDF;
class QPDFObjectHandle;

namespace tollmark::preview {

constexpr int PATCH_MAX_DEPTH = 24;  // nesting of patterns and forms walked at most

// A set of ink names; only membership is asked. Names may carry a leading "/".
class InkSet {
 public:
  virtual ~InkSet() = default;
  virtual bool contains(std::string_view name) const = 0;
};

// Every ink: any name but "None" (after its leading slashes are removed).
class AllInks final : public InkSet {
 public:
  bool contains(std::string_view name) const override;
};

// The inks named, compared without one leading "/".
class NamedInks final : public InkSet {
 public:
  explicit NamedInks(std::set<std::string> names) : names_(std::move(names)) {}
  bool contains(std::string_view name) const override;

 private:
  std::set<std::string> names_;
};

// Object number and generation of an indirect object already handled.
using SeenObjects = std::set<std::pair<int, int>>;

// The recoloured form of one colour space, or a null object when the space is left as it is.
QPDFObjectHandle recolour(QPDF& pdf, QPDFObjectHandle space, const InkSet& inks);

// A PDF function dictionary of type 2 (exponential, /N 1) over the domain [0 1] from c0 to c1,
// with /Range when one is given; the values are written as reals ("1.0").
QPDFObjectHandle exponential_function(const std::vector<double>& c0, const std::vector<double>& c1,
                                      const std::vector<double>& range = {});

// Gives the replacement of one colour space, or a null object to leave it.
using Recolourer = std::function<QPDFObjectHandle(QPDFObjectHandle space)>;

// A Separation /None space (also as the base of an Indexed or Pattern space) made to paint
// nothing at any tint, or a null object for any other space. Some rasterisers paint /None through
// its alternate colour; a /None mark must never show.
QPDFObjectHandle blank_none_space(QPDFObjectHandle space);

// Recolours every colour space reachable from the resource dictionary `res`: its /ColorSpace
// entries, the spaces of its shadings, patterns (shading patterns directly, tiling patterns through
// their resources) and XObjects (images directly, forms through their resources). Indirect
// patterns and XObjects in `seen` are skipped and each one handled is added. Returns at once when
// depth > PATCH_MAX_DEPTH or res is not a dictionary.
void patch_spaces(QPDF& pdf, QPDFObjectHandle res, const InkSet& inks, SeenObjects& seen, int depth = 0);
// The same walk with any recolouring.
void patch_spaces_with(QPDFObjectHandle res, const Recolourer& recolourer, SeenObjects& seen, int depth = 0);

}  // namespace tollmark::preview
