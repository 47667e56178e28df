/*
 * Derives display names and resolutions from the names of preset folders. default_preset_name
 * takes a shipped profile's label first and otherwise leaves the work to
 * suggest_preset_display_name, which removes known parts from the name step by step. One
 * resolution pattern serves both the removal and the two detection functions, so they agree on
 * what a resolution looks like.
 */
#include "rip/presets/preset_names.hpp"

#include <algorithm>
#include <vector>

#include "isi/profiles.hpp"
#include "isi/text_pattern.hpp"
#include "rip/presets/rip_contract.hpp"
#include "util/text.hpp"

namespace tollmark::rip {
namespace {

// Built once, on first use. Blanks around the sign are allowed: "1200 X 600" gives the groups 1200
// and 600.
const isi::TextPattern& res_pattern() {
  static const isi::TextPattern p("(\\d{3,4})\\s*[\u00d7xX]\\s*(\\d{3,4})");
  return p;
}

std::string last_component(const std::string& s) {
  size_t pos = s.find_last_of("/\\");
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

// Trims blanks, hyphens and underscores at both ends.
std::string strip_separators(const std::string& s) {
  size_t a = s.find_first_not_of(" -_");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" -_");
  return s.substr(a, b - a + 1);
}

}  // namespace

// With resolution "1200x600" and media type "Canvas", "Canvas 1200x600 seed-Matte" loses the
// resolution, then "Canvas", then "seed", and the left-over separators collapse to give "Matte".
std::string suggest_preset_display_name(const std::string& raw_name, const std::string& resolution,
                                        const std::set<std::string>& media_names) {
  const std::string base = util::trim(last_component(raw_name));
  std::string name = base;
  if (!resolution.empty()) {
    name = isi::TextPattern(isi::TextPattern::escape(resolution), true).replace_all(name, "");
    std::string spaced = util::replace_all(resolution, "x", " x ");
    name = isi::TextPattern(isi::TextPattern::escape(spaced), true).replace_all(name, "");
  }
  name = res_pattern().replace_all(name, "");
  std::vector<std::string> media(media_names.begin(), media_names.end());
  // Longest first: were "Canvas" removed before "Canvas Satin", a stray "Satin" would stay in the
  // name.
  std::stable_sort(media.begin(), media.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& m : media) {
    if (m.empty()) continue;
    // The name must stand between separators or at an end, so "Canvas" stays in "Canvas2". The
    // blank put in its place keeps the neighbouring words apart.
    isi::TextPattern p("(^|[\\s_\\-])" + isi::TextPattern::escape(m) + "($|[\\s_\\-])", true);
    name = p.replace_all(name, " ");
  }
  static const isi::TextPattern seed("\\bseed\\b", true);
  name = seed.replace_all(name, "");
  static const isi::TextPattern seps("[\\s_\\-]+");
  name = strip_separators(seps.replace_all(name, " "));
  // A name made only of removed parts, such as "1200x600", comes back whole; the fixed fallback is
  // left for an empty base.
  if (!name.empty()) return name;
  if (!base.empty()) return base;
  return FALLBACK_PRESET_NAME;
}

std::string default_preset_name(const std::string& entry, const std::string& res,
                                const std::set<std::string>& media_names, const std::string& profile_key,
                                const Translate& t) {
  // Without a translator the label's key itself is returned.
  if (const auto* sp = isi::shipped_profile(profile_key)) return t ? t(sp->label_i18n_key) : sp->label_i18n_key;
  return suggest_preset_display_name(entry, res, media_names);
}

namespace {
// Joins the two numbers with a plain "x", so "1200 × 600" becomes "1200x600", the form that
// is_resolution_key is asked about.
std::string resolution_in_name(const std::string& name) {
  auto m = res_pattern().search(name);
  return m ? m->group(1) + "x" + m->group(2) : "";
}
}  // namespace

std::string detect_resolution(const std::string& name) {
  std::string cand = resolution_in_name(name);
  return is_resolution_key(cand) ? cand : "";
}

std::string unknown_resolution_in_name(const std::string& name) {
  std::string cand = resolution_in_name(name);
  return cand.empty() || is_resolution_key(cand) ? "" : cand;
}

}  // namespace tollmark::rip
