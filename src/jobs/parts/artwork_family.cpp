// Family keys, version ranks and version identities of artwork file names.
#include "jobs/parts/artwork_family.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

#include "db/file_library.hpp"
#include "isi/rip_tokens.hpp"
#include "isi/text_pattern.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace {

// The key patterns run on text already lower-cased, while the rank patterns see the name in its
// own case, so those with letters carry the extra flag. The lookbehind wants a letter, space,
// underscore or hyphen before the "v", so a file named just "v3" keeps its name as its key.
struct FamilyPatterns {
  rip::TextPattern copy_paren{R"(\s?\(\d+\)$)"};
  rip::TextPattern version{R"((?<=[a-z_ -])v(\d+|x)$)"};
  rip::TextPattern sep_digits{R"([_\s-]\d+$)"};
  rip::TextPattern copy_word{R"([_\s-]copy$)"};
  rip::TextPattern final_word{R"([_\s-]final$)"};
  rip::TextPattern rank_marker{R"((?<=[a-z_ -])v(\d+|x)$)", true};
  rip::TextPattern rank_sep_digits{R"([_\s-](\d+)$)"};
  rip::TextPattern rank_copy_final{R"([_\s-](copy|final)$)", true};
};

const FamilyPatterns& patterns() {
  static const FamilyPatterns p;
  return p;
}

// The root locale keeps the result the same whatever language the host is set to, so keys and
// identities agree between machines.
std::string unicode_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The name without its last extension; leading dots never start one.
std::string stem_of(const std::string& base) {
  auto dot = base.rfind('.');
  if (dot == std::string::npos) return base;
  // For ".pdf" the last dot is at 0 and the first other character at 1, so the whole name is the
  // stem.
  if (base.find_first_not_of('.') >= dot) return base;
  return base.substr(0, dot);
}

std::string strip_separators(const std::string& s) {
  auto first = s.find_first_not_of(" _-");
  if (first == std::string::npos) return "";
  auto last = s.find_last_not_of(" _-");
  return s.substr(first, last - first + 1);
}

// Cutting at the match start is enough because these patterns are anchored to the end of the text.
std::string remove_suffix(const rip::TextPattern& p, const std::string& s) {
  auto m = p.search(s);
  return m ? s.substr(0, m->start) : s;
}

std::optional<int64_t> digits_value(const std::string& digits) { return util::parse_int(digits); }

}  // namespace

std::string artwork_family_key(std::string_view filename) {
  const auto& p = patterns();
  std::string current = stem_of(unicode_lower(rip::last_path_component(filename)));
  // One pass can uncover a mark an earlier pattern looks for, hence the repeat: "mug (2)_v3"
  // becomes "mug (2)" in the first pass and "mug" in the second, and the third changes nothing.
  // Passes only shorten the text, so the loop ends.
  for (;;) {
    std::string next = current;
    for (const rip::TextPattern* marker : {&p.copy_paren, &p.version, &p.sep_digits, &p.copy_word, &p.final_word})
      next = remove_suffix(*marker, next);
    next = strip_separators(next);
    if (next == current) return current;
    current = next;
  }
}

// One "(n)" copy suffix is dropped first, then the last mark decides: "Mug_v3_12.pdf" ranks 12,
// since "v3" is not at the end. Digits that do not parse rank 0.
int64_t version_rank(std::string_view filename) {
  const auto& p = patterns();
  std::string stem = remove_suffix(p.copy_paren, stem_of(rip::last_path_component(filename)));
  if (auto m = p.rank_marker.search(stem)) {
    std::string g = m->group(1);
    if (g == "x" || g == "X") return VERSION_RANK_VX;
    return digits_value(g).value_or(0);
  }
  if (auto m = p.rank_sep_digits.search(stem)) return digits_value(m->group(1)).value_or(0);
  if (p.rank_copy_final.search(stem)) return VERSION_RANK_COPY_FINAL;
  return 0;
}

// The stored object comes first, so jobs sharing one library folder count as one version even
// under different file names.
std::string job_version_identity(core::App& app, const Json& job) {
  auto text_of = [&job](const char* key) {
    Json v = db::row_value(job, key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  std::string source = text_of("source_path");
  if (!source.empty()) {
    if (auto dir = db::library_object_dir(app, source)) return "sha:" + rip::last_path_component(*dir);
  }
  std::string original = text_of("original_path");
  if (!original.empty()) return "path:" + unicode_lower(rip::last_path_component(original));
  return "name:" + unicode_lower(rip::last_path_component(text_of("filename")));
}

}  // namespace tollmark::jobs
