// Family keys, version ranks and version identities of artwork file names.
#include "parts/artwork_family.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "db/file_library.hpp"
#include "db/schema.hpp"
#include "isi/rip_tokens.hpp"
#include "isi/text_pattern.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::parts {

namespace {

struct FamilyPatterns {
  isi::TextPattern copy_paren{R"(\s?\(\d+\)$)"};
  isi::TextPattern version{R"((?<=[a-z_ -])v(\d+|x)$)"};
  isi::TextPattern sep_digits{R"([_\s-]\d+$)"};
  isi::TextPattern copy_word{R"([_\s-]copy$)"};
  isi::TextPattern final_word{R"([_\s-]final$)"};
  isi::TextPattern rank_marker{R"((?<=[a-z_ -])v(\d+|x)$)", true};
  isi::TextPattern rank_sep_digits{R"([_\s-](\d+)$)"};
  isi::TextPattern rank_copy_final{R"([_\s-](copy|final)$)", true};
};

const FamilyPatterns& patterns() {
  static const FamilyPatterns p;
  return p;
}

// The name without its last extension; leading dots never start one.
std::string stem_of(const std::string& base) {
  auto dot = base.rfind('.');
  if (dot == std::string::npos) return base;
  if (base.find_first_not_of('.') >= dot) return base;
  return base.substr(0, dot);
}

std::string strip_separators(const std::string& s) {
  auto first = s.find_first_not_of(" _-");
  if (first == std::string::npos) return "";
  auto last = s.find_last_not_of(" _-");
  return s.substr(first, last - first + 1);
}

std::string remove_suffix(const isi::TextPattern& p, const std::string& s) {
  auto m = p.search(s);
  return m ? s.substr(0, m->start) : s;
}

std::optional<int64_t> digits_value(const std::string& digits) { return util::parse_int(digits); }

// The text of a string field of a record, or nullptr (missing, null or not text); no copy.
const std::string* text_field(const Json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// "YYYY-MM-DD HH:MM:SS" with every number zero-padded: its fields, without any parsing library.
bool zero_padded_time(const std::string& t, int& y, int& mo, int& d, int& h, int& mi, int& se) {
  static constexpr char shape[] = "dddd-dd-dd dd:dd:dd";
  if (t.size() != sizeof shape - 1) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (shape[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != shape[i]) return false;
  auto num = [&t](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  return true;
}

}  // namespace

std::string artwork_family_key(std::string_view filename) {
  const auto& p = patterns();
  std::string current = stem_of(util::unicode_lower(isi::last_path_component(filename)));
  for (;;) {
    std::string next = current;
    for (const isi::TextPattern* marker : {&p.copy_paren, &p.version, &p.sep_digits, &p.copy_word, &p.final_word})
      next = remove_suffix(*marker, next);
    next = strip_separators(next);
    if (next == current) return current;
    current = next;
  }
}

int64_t version_rank(std::string_view filename) {
  const auto& p = patterns();
  std::string stem = remove_suffix(p.copy_paren, stem_of(isi::last_path_component(filename)));
  if (auto m = p.rank_marker.search(stem)) {
    std::string g = m->group(1);
    if (g == "x" || g == "X") return VERSION_RANK_VX;
    return digits_value(g).value_or(0);
  }
  if (auto m = p.rank_sep_digits.search(stem)) return digits_value(m->group(1)).value_or(0);
  if (p.rank_copy_final.search(stem)) return VERSION_RANK_COPY_FINAL;
  return 0;
}

std::string family_display_name(std::string_view filename) {
  const auto& p = patterns();
  std::string current = stem_of(isi::last_path_component(filename));
  for (;;) {
    const std::string lower = util::unicode_lower(current);
    std::string left = lower;
    for (const isi::TextPattern* marker : {&p.copy_paren, &p.version, &p.sep_digits, &p.copy_word, &p.final_word})
      left = remove_suffix(*marker, left);
    // Lower-casing keeps the length of almost every name; otherwise cut by characters.
    std::string cut;
    if (lower.size() == current.size()) {
      cut = current.substr(0, left.size());
    } else {
      const icu::UnicodeString own = icu::UnicodeString::fromUTF8(current);
      const int32_t keep = icu::UnicodeString::fromUTF8(left).countChar32();
      own.tempSubString(0, own.moveIndex32(0, keep)).toUTF8String(cut);
    }
    std::string next = strip_separators(cut);
    if (next == current) return current;
    current = next;
  }
}

std::string family_name_for_versions(const Json& versions) {
  if (!versions.is_array() || versions.empty()) return "";
  const Json* best = nullptr;
  int64_t best_rank = 0;
  for (const auto& v : versions) {
    const int64_t rank = version_rank(util::get_text(v, "filename"));
    if (!best || rank < best_rank) {
      best = &v;
      best_rank = rank;
    }
  }
  return family_display_name(util::get_text(*best, "filename"));
}

std::string job_timestamp_sort_key(const Json& job) {
  const std::string* text = text_field(job, "timestamp");
  return text ? timestamp_sort_key(*text) : "";
}

std::string timestamp_sort_key(const std::string& timestamp) {
  const std::string* text = &timestamp;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, used = 0;
  if (!zero_padded_time(*text, y, mo, d, h, mi, se) &&
      (std::sscanf(text->c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &used) != 6 ||
       used != static_cast<int>(text->size())))
    return "";
  static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || se > 61 || h < 0 || mi < 0 || se < 0)
    return "";
  if (used == 0) return *text;  // already in the zero-padded form
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, se);
  return buf;
}

int64_t job_isi_count(const Json& job) {
  int64_t pages = 0;
  for (const auto& item : db::json_list(db::row_value(job, "split_isi_paths")))
    if (util::truthy(item)) ++pages;
  if (pages > 0) return pages;
  const Json isi = db::row_value(job, "isi_path");
  return isi.is_string() && !isi.get<std::string>().empty() ? 1 : 0;
}

std::string job_version_identity(core::App& app, const Json& job) {
  auto text_of = [&job](const char* key) {
    const std::string* v = text_field(job, key);
    return v ? *v : std::string();
  };
  return version_identity(db::library_root(app), text_of("source_path"), text_of("original_path"),
                          text_of("filename"));
}

std::string version_identity(const std::filesystem::path& library_root, const std::string& source_path,
                             const std::string& original_path, const std::string& filename) {
  if (!source_path.empty()) {
    if (auto dir = db::library_object_dir(library_root, source_path)) return "sha:" + isi::last_path_component(*dir);
  }
  if (!original_path.empty()) return "path:" + util::unicode_lower(isi::last_path_component(original_path));
  return "name:" + util::unicode_lower(isi::last_path_component(filename));
}

}  // namespace tollmark::parts
