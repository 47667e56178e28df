/*
 * Wraps a compiled PCRE2 pattern for searching, collecting and replacing in UTF-8 text. The
 * constructor compiles once and the object owns the result until it is destroyed. Both find_all
 * and replace_all step through the text by repeated calls to search, with positions counted in
 * bytes.
 */
#include "isi/text_pattern.hpp"

// Must come before pcre2.h, which uses it to map the generic function names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace tollmark::isi {

struct TextPattern::Impl {
  pcre2_code* code = nullptr;
};

TextPattern::TextPattern(std::string_view pattern, bool caseless, bool multiline) : impl_(std::make_unique<Impl>()) {
  // With PCRE2_MATCH_INVALID_UTF, malformed bytes in the text do not fail the whole match; they
  // just cannot be part of one.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (caseless) flags |= PCRE2_CASELESS;
  if (multiline) flags |= PCRE2_MULTILINE;
  int err = 0;
  PCRE2_SIZE off = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &err, &off, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    // The destructor does not run after this throw, but impl_ is released as a member and holds no
    // code yet.
    throw std::invalid_argument("bad pattern: " + std::string(reinterpret_cast<char*>(buf)));
  }
}

TextPattern::~TextPattern() {
  if (impl_ && impl_->code) pcre2_code_free(impl_->code);
}

std::optional<PatternMatch> TextPattern::search(std::string_view text, size_t from) const {
  if (from > text.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), &pcre2_match_data_free);
  // The whole text is passed with an offset, so lookbehinds and anchors still see what precedes
  // it.
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, md.get(), nullptr);
  if (rc < 0) return std::nullopt;
  uint32_t count = pcre2_get_ovector_count(md.get());
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  PatternMatch m;
  m.start = ov[0];
  m.end = ov[1];
  for (uint32_t i = 0; i < count; ++i) {
    // A group that took no part keeps its slot as nullopt, so group numbers stay aligned; slot 0
    // is the whole match.
    if (ov[2 * i] == PCRE2_UNSET) m.groups.emplace_back(std::nullopt);
    else m.groups.emplace_back(std::string(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
  }
  return m;
}

std::vector<PatternMatch> TextPattern::find_all(std::string_view text) const {
  std::vector<PatternMatch> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    auto m = search(text, pos);
    if (!m) break;
    // An empty match must still advance, or the loop would find it forever.
    size_t next = m->end > m->start ? m->end : m->end + 1;
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

std::string TextPattern::replace_all(std::string_view text, std::string_view with) const {
  std::string out;
  size_t pos = 0, copied = 0;
  while (pos <= text.size()) {
    auto m = search(text, pos);
    if (!m) break;
    out.append(text.substr(copied, m->start - copied));
    // Inserted literally; group references are not expanded.
    out.append(with);
    copied = m->end;
    if (m->end == m->start) {
      // Carries over the character that is stepped past: replacing "x*" with "-" in "ab" gives
      // "-a-b-". At the end of the text copied becomes size + 1, which the check after the loop
      // guards against.
      if (m->end < text.size()) out.push_back(text[m->end]);
      copied = m->end + 1;
      pos = m->end + 1;
    } else {
      pos = m->end;
    }
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

std::string TextPattern::escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Bytes from 0x80 up stay bare so that multi-byte characters are not split by backslashes.
    bool plain = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace tollmark::isi
