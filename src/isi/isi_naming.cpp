/*
 * Builds the names of ripped files from a template and takes such names apart again into base
 * name, page number and RIP token. Rendering first reduces the source name to its base, then fills
 * in the tokens, and cleans the whole result last, so that gaps left by empty values and
 * characters brought in by any value are dealt with in one place. The patterns are shared by these
 * functions and built once, on first use. Nothing here touches the file system.
 */
#include "isi/isi_naming.hpp"

#include <climits>
#include <memory>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "isi/rip_tokens.hpp"
#include "isi/text_pattern.hpp"
#include "platform/lan_tools.hpp"
#include "settings/settings.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::isi {

namespace {

// The first group is lazy so that the optional number parts get their share: "job~2-1.isi" gives
// "job". Digits after a last hyphen always count as a number part, so "poster-2024.isi" gives
// "poster".
const TextPattern& isi_base_re() {
  static const TextPattern re(R"(^(.+?)(~\d+)?(-\d+)?\.isi$)", true);
  return re;
}
// Takes off only the last hyphen number and keeps a tilde part: "job~2-1.isi" gives "job~2", and
// "a-1-2.isi" gives "a-1".
const TextPattern& isi_suffix_re() {
  static const TextPattern re(R"(^(.+)-\d+\.isi$)", true);
  return re;
}
// At most 12 letters or digits belong to a token; more of them directly behind stay outside the
// match.
const TextPattern& token_find_re() {
  static const TextPattern re(R"(__tm([a-zA-Z0-9]{4,12}))", true);
  return re;
}
const TextPattern& page_suffix_re() {
  static const TextPattern re(R"(_pg(\d+)$)", true);
  return re;
}
// Needs at least one character between the braces, so "{}" is ordinary text to the template check.
const TextPattern& template_token_re() {
  static const TextPattern re(R"(\{[^}]+\})");
  return re;
}

// Runs of characters outside [A-Za-z0-9_.-] become one underscore; underscores trimmed from both ends.
std::string ascii_safe(std::string_view text) {
  std::string out;
  bool in_run = false;
  for (unsigned char c : text) {
    // The test for ASCII comes first, so the locale can't let other bytes through. Each byte of a
    // longer UTF-8 character fails it, and the run collapses: "Café 1" gives "Caf_1".
    const bool keep = (c < 0x80 && std::isalnum(c)) || c == '_' || c == '.' || c == '-';
    if (keep) {
      out.push_back(static_cast<char>(c));
      in_run = false;
    } else if (!in_run) {
      out.push_back('_');
      in_run = true;
    }
  }
  const auto b = out.find_first_not_of('_');
  if (b == std::string::npos) return {};
  const auto e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}

// Runs of two or more '-' / '_' become one underscore.
std::string collapse_dash_runs(std::string_view text) {
  // Closes the gap an empty token leaves: "job__360x720" becomes "job_360x720". A single hyphen or
  // underscore stays as it is, and a mixed run such as "-_" also becomes one underscore.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '-' || text[i] == '_') {
      size_t j = i;
      while (j < text.size() && (text[j] == '-' || text[j] == '_')) ++j;
      if (j - i >= 2)
        out.push_back('_');
      else
        out.push_back(text[i]);
      i = j;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Relies on ICU numbering its letter categories, and likewise its number categories, without gaps.
bool is_letter_or_number(int8_t cat) {
  return (cat >= U_UPPERCASE_LETTER && cat <= U_OTHER_LETTER) ||
         (cat >= U_DECIMAL_DIGIT_NUMBER && cat <= U_OTHER_NUMBER);
}
bool is_letter(int8_t cat) { return cat >= U_UPPERCASE_LETTER && cat <= U_OTHER_LETTER; }
bool is_mark(int8_t cat) { return cat >= U_NON_SPACING_MARK && cat <= U_COMBINING_SPACING_MARK; }

bool stem_punct(UChar32 c) {
  return c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')' || c == '[' || c == ']';
}

// Hyphens and brackets at the ends stay. A name made of nothing but these characters comes back
// empty.
std::u32string strip_stem_ends(const std::u32string& s) {
  auto junk = [](char32_t c) { return c == U'_' || c == U' ' || c == U'.'; };
  size_t b = 0, e = s.size();
  while (b < e && junk(s[b])) ++b;
  while (e > b && junk(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string to_utf8(const std::u32string& s) {
  icu::UnicodeString u;
  for (char32_t c : s) u.append(static_cast<UChar32>(c));
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

// The checks run in order and the first failure gives the message. Every token in braces must
// match the list exactly, while the ending is accepted in any letter case.
TemplateCheck validate_isi_template(std::string_view tmpl) {
  if (tmpl.empty()) return {false, "Template must be a non-empty string"};
  if (tmpl.find("{res}") == std::string_view::npos)
    return {false, "Template must include {res} so files don't collide across resolutions"};
  if (tmpl.find_first_of("/\\") != std::string_view::npos)
    return {false, "Template is a filename only, no path separators"};
  const std::string lower = util::to_lower(tmpl);
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".isi") != 0)
    return {false, "Template must end in .isi"};
  for (const auto& m : template_token_re().find_all(tmpl)) {
    const std::string tok = m.group(0);
    bool known = false;
    for (auto t : ISI_NAMING_TOKENS) known = known || t == tok;
    if (!known) {
      std::string allowed;
      for (size_t i = 0; i < ISI_NAMING_TOKENS.size(); ++i)
        allowed += (i ? ", " : "") + std::string(ISI_NAMING_TOKENS[i]);
      return {false, "Unknown token " + tok + ". Allowed: " + allowed};
    }
  }
  return {true, ""};
}

std::string isi_base_from_source(std::string_view source_fname) {
  if (auto m = isi_base_re().search(source_fname)) return m->group(1);
  // The name without its extension (leading dots do not start one).
  std::string name(source_fname);
  const auto dot = name.rfind('.');
  const auto slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  // If only dots stand before the last dot, there is no extension: ".profile" stays whole. A name
  // of dots alone ends here too, since npos is larger than any position.
  if (name.find_first_not_of('.', start) >= dot) return name;
  return name.substr(0, dot);
}

// Works on code points in four steps: normalise, replace what is not allowed, merge the
// underscores this leaves, then trim and shorten. Merging has to follow replacing, as most runs
// only arise there.
std::string clean_isi_stem(std::string_view stem) {
  UErrorCode status = U_ZERO_ERROR;
  // NFKC folds compatibility forms, such as full-width letters, into ordinary ones and joins a
  // letter with its accent where a single character exists. If it fails, the source text is used
  // as it is.
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(icu::StringPiece(stem.data(), static_cast<int32_t>(stem.size())));
  icu::UnicodeString norm = U_SUCCESS(status) ? nfkc->normalize(src, status) : src;
  if (U_FAILURE(status)) norm = src;

  std::u32string kept;
  int8_t last_cat = U_UNASSIGNED;
  bool have_last = false;
  for (int32_t i = 0; i < norm.length();) {
    const UChar32 c = norm.char32At(i);
    // Steps by whole code point, so a surrogate pair is seen as one character.
    i = norm.moveIndex32(i, 1);
    const int8_t cat = static_cast<int8_t>(u_charType(c));
    bool keep = false;
    // Characters above FFFF, emoji among them, are replaced by an underscore. Of the marks, only
    // those that follow a letter or another mark are kept, and never the variation selectors FE00
    // to FE0F.
    if (c <= 0xFFFF) {
      if (is_letter_or_number(cat) || stem_punct(c)) {
        keep = true;
      } else if ((cat == U_NON_SPACING_MARK || cat == U_COMBINING_SPACING_MARK) && !(c >= 0xFE00 && c <= 0xFE0F) &&
                 have_last && (is_letter(last_cat) || is_mark(last_cat))) {
        keep = true;
      }
    }
    if (keep) {
      kept.push_back(static_cast<char32_t>(c));
      last_cat = cat;
    } else {
      kept.push_back(U'_');
      // Records the underscore and not the replaced character, so a mark that followed it has
      // nothing to attach to and is replaced as well.
      last_cat = U_CONNECTOR_PUNCTUATION;
    }
    have_last = true;
  }

  // Runs of spaces and underscores that hold an underscore become one underscore.
  std::u32string merged;
  for (size_t i = 0; i < kept.size();) {
    if (kept[i] == U'_' || kept[i] == U' ') {
      size_t j = i;
      bool underscore = false;
      while (j < kept.size() && (kept[j] == U'_' || kept[j] == U' ')) {
        if (kept[j] == U'_') underscore = true;
        ++j;
      }
      // "a & b" has become "a _ b" by now and ends as "a_b", while two plain spaces in a row are
      // kept.
      if (underscore)
        merged.push_back(U'_');
      else
        merged.append(kept, i, j - i);
      i = j;
    } else {
      merged.push_back(kept[i++]);
    }
  }
  std::u32string out = strip_stem_ends(merged);
  if (out.size() > ISI_STEM_MAX) {
    // The limit counts code points, not bytes. The cut moves back while it would fall before a
    // mark, so no letter loses its accent, and the ends are trimmed again because a cut can expose
    // a space or dot.
    size_t cut = ISI_STEM_MAX;
    while (cut > 0 && is_mark(static_cast<int8_t>(u_charType(static_cast<UChar32>(out[cut]))))) --cut;
    out = strip_stem_ends(out.substr(0, cut));
  }
  if (out.empty()) return std::string(ISI_STEM_FALLBACK);
  return to_utf8(out);
}

std::string render_isi_target_name(std::string_view tmpl, std::string_view source_fname, std::string_view resolution,
                                   std::string_view category, std::optional<int64_t> page_num,
                                   std::string_view preset_code) {
  // A template that fails the check is replaced by the default instead of reported, so callers who
  // want the reason must validate first.
  std::string pattern(validate_isi_template(tmpl).ok ? tmpl : DEFAULT_ISI_NAMING_TEMPLATE);
  const std::string base = strip_rip_token_from_name(isi_base_from_source(source_fname));
  const auto page_match = page_suffix_re().search(base);
  // A page number passed in wins over the one in the name, but the suffix is cut from the job name
  // either way. "menu_pg3" gives job "menu" and page "pg3"; with 5 passed in the page is "pg5".
  if (!page_num && page_match) {
    if (auto n = util::parse_int(page_match->group(1))) page_num = *n;
  }
  std::string job = page_match ? base.substr(0, page_match->start) : base;
  std::string preset = ascii_safe(preset_code);
  if (preset.size() > 5) preset.resize(5);  // ASCII only by now
  // The order must be that of ISI_NAMING_TOKENS, as the loop below pairs the two by index. Page 0
  // is written as empty, like no page.
  const std::string values[7] = {
      base,
      job,
      std::string(resolution),
      ascii_safe(category),
      preset,
      page_num && *page_num != 0 ? "pg" + std::to_string(*page_num) : std::string(),
      util::now_local("%Y-%m-%d"),
  };
  for (size_t i = 0; i < ISI_NAMING_TOKENS.size(); ++i)
    pattern = util::replace_all(pattern, ISI_NAMING_TOKENS[i], values[i]);
  // Must come after the replacement, since empty values are what bring separators together.
  pattern = collapse_dash_runs(pattern);

  std::string stem = pattern, ext;
  // Split off first so that neither cleaning nor shortening can touch the extension. Separators
  // from a source path are in the stem and become underscores there.
  const auto dot = pattern.rfind('.');
  if (dot != std::string::npos && pattern.find_first_not_of('.') < dot) {
    stem = pattern.substr(0, dot);
    ext = pattern.substr(dot);
  }
  return clean_isi_stem(stem) + ext;
}

// Unlike isi_base_from_source, a name with any other extension comes back unchanged.
std::string strip_isi_suffix(std::string_view fname) {
  if (auto m = isi_suffix_re().search(fname)) return m->group(1);
  const std::string lower = util::to_lower(fname);
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".isi") == 0)
    return std::string(fname.substr(0, fname.size() - 4));
  return std::string(fname);
}

// Page 1 stands for a name without a page suffix and for a number too large to parse.
int64_t page_num_from_base(std::string_view base) {
  if (auto m = page_suffix_re().search(base))
    if (auto n = util::parse_int(m->group(1))) return *n;
  return 1;
}

std::optional<RipTokenMatch> last_rip_token(std::string_view name) {
  auto all = token_find_re().find_all(name);
  if (all.empty()) return std::nullopt;
  const auto& m = all.back();
  // The position is that of the whole match with its two underscores, but the token text starts at
  // "tm": "job__tmab12" gives "tmab12".
  return RipTokenMatch{m.start, m.end, "tm" + m.group(1)};
}

bool has_rip_token(std::string_view name) { return token_find_re().search(name).has_value(); }

std::string host_display_name() {
  std::string name = platform::host_name();
  // The ending is cut in any letter case: "studio.LOCAL" gives "studio".
  if (name.size() >= 6 && util::iequals(std::string_view(name).substr(name.size() - 6), ".local"))
    name.resize(name.size() - 6);
  return name;
}

// A setting that is absent, blank or not text falls back to the host's name.
std::string printer_display_name(const settings::Settings& settings) {
  const Json v = settings.get("printer_name");
  std::string name = v.is_string() ? util::trim(v.get<std::string>()) : std::string();
  return name.empty() ? host_display_name() : name;
}

}  // namespace tollmark::isi
