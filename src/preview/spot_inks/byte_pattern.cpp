/*
 * Wraps PCRE2 for searching raw bytes and holds the patterns used on content streams. A
 * BytePattern owns compiled code, a Matcher owns the result buffer that each search overwrites,
 * and the offsets are copied into a ByteMatch before returning. The pattern functions compile on
 * first call into function-level statics, whose initialisation C++ makes thread-safe. Patterns
 * ending in \z are tied to the `to` of a search, so a caller can ask what stands directly before a
 * given position.
 */
#include "preview/spot_inks/byte_pattern.hpp"

// Has to be defined before pcre2.h is included, as it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace tollmark::preview::spot_inks {

namespace {

pcre2_code* as_code(const void* p) { return static_cast<pcre2_code*>(const_cast<void*>(p)); }
pcre2_match_data* as_data(void* p) { return static_cast<pcre2_match_data*>(p); }

// "~" and "#" are always replaced, so a pattern passed through here cannot contain either as a
// literal character.
std::string with_classes(std::string_view text) {
  // "~" in the pattern texts below stands for the white-space class, "#" for the name-character
  // class; spelled out here so that every pattern uses the one definition.
  std::string out;
  for (char c : text) {
    if (c == '~')
      out += "[" + std::string(WS_CLASS) + "]";
    else if (c == '#')
      out += "[^" + std::string(WS_CLASS) + "\\[\\]()<>{}/%]";
    else
      out += c;
  }
  return out;
}

}  // namespace

BytePattern::BytePattern(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOLLAR_ENDONLY,
                             &err, &off, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::invalid_argument("bad byte pattern: " + std::string(reinterpret_cast<char*>(buf)));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is missing
  code_ = code;
}

BytePattern::~BytePattern() {
  if (code_) pcre2_code_free(as_code(code_));
}

// Always two hex digits, so a digit that follows cannot be drawn into the escape: "_1" becomes
// "\x5f1".
std::string BytePattern::escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      out += c;
    } else {
      static const char* hex = "0123456789abcdef";
      auto u = static_cast<unsigned char>(c);
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

// Room for eight offset pairs, the whole match and seven groups; search reads the first two pairs.
Matcher::Matcher() : data_(pcre2_match_data_create(8, nullptr)) {
  if (!data_) throw std::bad_alloc();
}

Matcher::~Matcher() { pcre2_match_data_free(as_data(data_)); }

std::optional<ByteMatch> Matcher::search(const BytePattern& pattern, std::string_view buf, size_t from, size_t to) {
  if (to > buf.size()) to = buf.size();
  if (from > to) return std::nullopt;
  // The subject starts at the buffer's first byte, so the offsets returned count from there and
  // not from `from`. Any negative result, be it no match or a matching error, is reported as no
  // match.
  int rc = pcre2_match(as_code(pattern.code()), reinterpret_cast<PCRE2_SPTR>(buf.data()), to, from, 0,
                       as_data(data_), nullptr);
  if (rc < 0) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(as_data(data_));
  ByteMatch m;
  m.start = ov[0];
  m.end = ov[1];
  // rc is one more than the highest group that was set, so a value of 1 means group 1 took no
  // part.
  if (rc >= 2 && ov[2] != PCRE2_UNSET) {
    m.has_group = true;
    m.group_start = ov[2];
    m.group_end = ov[3];
  } else {
    m.group_start = m.start;
    m.group_end = m.end;
  }
  return m;
}

std::vector<ByteMatch> Matcher::find_all(const BytePattern& pattern, std::string_view buf, size_t from, size_t to) {
  std::vector<ByteMatch> out;
  size_t pos = from;
  while (pos <= to) {
    auto m = search(pattern, buf, pos, to);
    if (!m) break;
    // An empty match moves on by one byte, otherwise the same place would be found for ever.
    pos = m->end > m->start ? m->end : m->end + 1;
    out.push_back(*m);
  }
  return out;
}

// NAME_END makes the alternatives exact: at "scn" the shorter "sc" cannot match, because "n" is no
// delimiter.
const BytePattern& light_op() {
  static const BytePattern p(std::string(OP_BEFORE) +
                             "(scn|SCN|cs|CS|sc|SC|rg|RG|BDC|BMC|EMC|f\\*|B\\*|b\\*|q|Q|g|G|k|K|f|F|B|b|S|s)" +
                             std::string(NAME_END));
  return p;
}

const BytePattern& not_light_op() {
  static const BytePattern p(std::string(OP_BEFORE) + "(BT|Tj|TJ|'|\\\"|Do|BI|d0|d1)" + std::string(NAME_END));
  return p;
}

const BytePattern& sh_op() {
  static const BytePattern p(std::string(OP_BEFORE) + "sh" + std::string(NAME_END));
  return p;
}

// In "/A /B " the match is "/B ": from "/A" the pattern cannot reach the end of the range.
const BytePattern& trailing_name() {
  static const BytePattern p(with_classes("/(#+)~*\\z"));
  return p;
}

// The run may be empty, so a range that ends in something else still matches, with an empty group
// 1 at its end.
const BytePattern& trailing_numbers() {
  // Possessive, so that a long run of digits cannot make the search backtrack.
  static const BytePattern p(with_classes("((?:[-+]?(?:\\d++(?:\\.\\d*+)?|\\.\\d++)~++)*+)\\z"));
  return p;
}

const BytePattern& oc_before_bdc() {
  static const BytePattern p(with_classes("/OC~*/(#+)~*\\z"));
  return p;
}

const BytePattern& oc_inline_dict() {
  static const BytePattern p(with_classes("/OC~*<<"));
  return p;
}

// Names written with "#" escapes are refused too, as "#" is not among the characters allowed.
bool is_safe_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tollmark::preview::spot_inks
