#include "isi/rip_tokens.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>

#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tollmark::isi {

namespace {

constexpr size_t TOKEN_ID_CHARS = 12;     // letters and digits of the job id in a token
constexpr size_t TOKEN_RANDOM_CHARS = 8;  // hex digits of the fallback token
constexpr size_t TOKEN_MIN_READ = 4;      // a token at the end of a stem is replaced when it has
constexpr size_t TOKEN_MAX_READ = 12;     //   4 to 12 letters or digits after "tm"

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// White space as the standard string splitting knows it in ASCII (includes the separators 0x1c-0x1f).
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); }

bool starts_tm(std::string_view s, size_t i) {
  return i + 4 <= s.size() && s[i] == '_' && s[i + 1] == '_' && (s[i + 2] == 't' || s[i + 2] == 'T') &&
         (s[i + 3] == 'm' || s[i + 3] == 'M');
}

// Whether s[j..] is an optional "_pg" and digits, an optional "-" and digits and an optional
// extension (a dot and characters other than dots), up to the end.
bool is_name_tail(std::string_view s, size_t j) {
  auto digits_from = [&](size_t k) {
    size_t e = k;
    while (e < s.size() && is_digit(s[e])) ++e;
    return e;
  };
  if (j + 3 <= s.size() && util::iequals(s.substr(j, 3), "_pg")) {
    const size_t e = digits_from(j + 3);
    if (e > j + 3) j = e;
  }
  if (j < s.size() && s[j] == '-') {
    const size_t e = digits_from(j + 1);
    if (e > j + 1) j = e;
  }
  if (j < s.size() && s[j] == '.') {
    size_t e = j + 1;
    while (e < s.size() && s[e] != '.') ++e;
    if (e > j + 1) j = e;
  }
  return j == s.size();
}

// Windows keeps these for devices: AUX, CON, NUL, PRN, and COM or LPT followed by one digit 0 to 9
// or a superscript one, two or three.
bool is_device_name(const std::string& upper) {
  static constexpr std::array<const char*, 4> plain{"AUX", "CON", "NUL", "PRN"};
  for (const char* d : plain)
    if (upper == d) return true;
  if (upper.rfind("COM", 0) != 0 && upper.rfind("LPT", 0) != 0) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string ascii_decomposed(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::string decomposed;
  if (U_SUCCESS(status)) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    icu::UnicodeString n = nfkd->normalize(u, status);
    if (U_SUCCESS(status)) n.toUTF8String(decomposed);
  }
  if (!U_SUCCESS(status)) decomposed.assign(name);
  std::string out;
  for (char c : decomposed)
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  return out;
}

}  // namespace

bool is_reserved_device_name(std::string_view file_name) {
  // Windows drops the blanks and dots a name ends in, and keeps a device name with any extension.
  std::string stem(file_name.substr(0, file_name.find('.')));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  return is_device_name(util::to_upper(stem));
}

std::string safe_file_name(std::string_view name) {
  std::string s = ascii_decomposed(name);
  for (char& c : s)
    if (c == '/' || c == '\\') c = ' ';
  std::string joined;
  bool pending_sep = false;
  for (char c : s) {
    if (is_space(c)) {
      pending_sep = !joined.empty();
      continue;
    }
    if (pending_sep) joined.push_back('_');
    pending_sep = false;
    joined.push_back(c);
  }
  std::string kept;
  for (char c : joined)
    if (is_alnum(c) || c == '_' || c == '.' || c == '-') kept.push_back(c);
  const size_t b = kept.find_first_not_of("._");
  if (b == std::string::npos) return "";
  const size_t e = kept.find_last_not_of("._");
  kept = kept.substr(b, e - b + 1);
  if (is_device_name(util::to_upper(kept.substr(0, kept.find('.'))))) kept.insert(kept.begin(), '_');
  return kept;
}

std::string last_path_component(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    path.remove_prefix(2);
  const size_t sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos) path.remove_prefix(sep + 1);
  return std::string(path);
}

std::string rip_token(std::string_view job_id) {
  std::string kept;
  for (char c : job_id) {
    if (kept.size() == TOKEN_ID_CHARS) break;
    if (is_alnum(c)) kept.push_back(c);
  }
  if (kept.empty()) kept = util::uuid4_hex().substr(0, TOKEN_RANDOM_CHARS);
  return "tm" + kept;
}

std::string tokenized_rip_filename(std::string_view original_filename, std::string_view job_id) {
  std::string name = last_path_component(original_filename.empty() ? DEFAULT_ARTWORK_NAME : original_filename);
  name = safe_file_name(name);
  if (name.empty()) name = DEFAULT_ARTWORK_NAME;
  auto [stem, ext] = util::split_extension(name);
  if (util::to_lower(ext) != ".pdf") ext = ".pdf";
  const std::string token = rip_token(job_id);
  const std::string own = "__" + token;
  if (stem.size() >= own.size() && stem.compare(stem.size() - own.size(), own.size(), own) == 0) return stem + ext;

  // One earlier token at the end of the stem: "__", "tm", 4 to 12 letters or digits.
  size_t run = stem.size();
  while (run > 0 && is_alnum(stem[run - 1])) --run;
  const size_t token_len = stem.size() - run;
  if (run >= 2 && starts_tm(stem, run - 2) && token_len >= 2 + TOKEN_MIN_READ && token_len <= 2 + TOKEN_MAX_READ &&
      run - 2 > 0)
    stem.erase(run - 2);
  return stem + own + ext;
}

std::string strip_rip_token_from_name(std::string_view filename) {
  const std::string name = last_path_component(filename);
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    if (starts_tm(name, i)) {
      size_t j = i + 4;
      while (j < name.size() && is_alnum(name[j])) ++j;
      if (j > i + 4 && is_name_tail(name, j)) {
        i = j;
        continue;
      }
    }
    out.push_back(name[i]);
    ++i;
  }
  return out;
}

}  // namespace tollmark::isi
