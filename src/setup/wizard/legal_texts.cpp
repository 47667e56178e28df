/*
 * Turns the agreement and the notices file into data: text is cut into lines, and lines are
 * trimmed by UTF-8 aware helpers before their content is used. The entry points that take a path
 * read the file, bring its line ends to LF and hand over to the `_text` parsers, which work on
 * plain strings. The acceptance gate chains the rest: find the bundled file, take its version
 * word, reduce both versions to a major number and compare. A missing file or version comes
 * through as an empty text or nullopt, which the gate reads as no renewal needed.
 */
#include "setup/wizard/legal_texts.hpp"

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "web/languages.hpp"

namespace tollmark::setup {
namespace fs = std::filesystem;

namespace {

// Length of the UTF-8 sequence at `i` when it encodes a white-space character, else 0.
size_t space_at(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  // Longer forms match only when whole: a lead byte whose tail is cut off by the end of the text
  // gives 0 and counts as ordinary text.
  if (c == 0xc2 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    return (d == 0x85 || d == 0xa0) ? 2 : 0;
  }
  if (c == 0xe1 && i + 2 < s.size() && s.compare(i, 3, "\xe1\x9a\x80") == 0) return 3;  // U+1680
  if (c == 0xe3 && i + 2 < s.size() && s.compare(i, 3, "\xe3\x80\x80") == 0) return 3;  // U+3000
  if (c == 0xe2 && i + 2 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    unsigned char e = static_cast<unsigned char>(s[i + 2]);
    // The last byte decides within this block: 80 to 8A are U+2000 to U+200A, A8 and A9 the line
    // and paragraph separators, AF is U+202F.
    if (d == 0x80 && ((e >= 0x80 && e <= 0x8a) || e == 0xa8 || e == 0xa9 || e == 0xaf)) return 3;
    if (d == 0x81 && e == 0x9f) return 3;  // U+205F
  }
  return 0;
}

// Length of the white-space character that ends just before `end`, else 0.
size_t space_before(std::string_view s, size_t end) {
  // Tries a start 1, 2 and 3 bytes back and takes it only if the blank found there ends exactly at
  // `end`. With C2 A0 in front of `end`, one byte back sees a lone A0 and fails, two back sees the
  // pair and gives 2.
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(s, end - len) == len) return len;
  return 0;
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = space_at(s, i)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is emptied before the next word is
      // built.
      cur.clear();
      i += n;
    } else {
      // Going byte by byte cannot find a blank in the middle of a longer character, as no test in
      // space_at accepts a continuation byte first.
      cur += s[i++];
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// CR LF and CR become LF, as a text-mode read does.
std::string universal_newlines(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out += '\n';
      // Steps over the LF of a CR LF pair, so that "a\r\nb\rc" becomes "a\nb\nc" without an extra
      // blank line.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t n = space_at(s, b);
    if (!n) break;
    b += n;
  }
  // A text of blanks only was used up from the front, so `b` equals `e` here and the result is
  // empty.
  while (e > b) {
    size_t n = space_before(s, e);
    if (!n) break;
    e -= n;
  }
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> split_text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  size_t i = 0;
  // Pushes empty lines too, so blank lines keep their place. The rest after the last line end is
  // pushed only if it has text: "a\n\nb\n" gives "a", "" and "b".
  auto end_line = [&](size_t skip) {
    lines.push_back(std::move(cur));
    cur.clear();
    i += skip;
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // 1F is missing on purpose of the range: space_at trims it as a blank, but it ends no line.
    if (c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || (c >= 0x1c && c <= 0x1e)) {
      end_line((c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      end_line(2);
    } else if (c == 0xe2 && text.compare(i, 3, "\xe2\x80\xa8") == 0) {
      end_line(3);
    } else if (c == 0xe2 && text.compare(i, 3, "\xe2\x80\xa9") == 0) {
      end_line(3);
    } else {
      cur += text[i++];
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  return lines;
}

std::string resolve_bundled_file(const core::App& app, const std::string& name) {
  std::vector<fs::path> candidates{app.paths.base_dir / name, app.paths.resource_dir / name};
  if (auto bundle = web::frozen_bundle_dir(app)) candidates.push_back(*bundle / name);
  for (const auto& p : candidates)
    if (!p.empty() && platform::is_file(app.files(), p)) return p.string();
  return "";
}

// The first line that starts with "Version " once trimmed decides, and later ones are not looked
// at. "Version 2.1, revised" gives "2.1,", then "2.1". Without such a line the version is empty
// but the text still comes back, unlike an unreadable file in parse_eula.
std::pair<std::string, std::string> parse_eula_text(const std::string& text) {
  std::string version;
  for (const auto& line : split_text_lines(text)) {
    std::string t = trim_unicode(line);
    if (t.rfind("Version ", 0) != 0) continue;
    // 7 is the length of "Version"; the blank after it stays in and is dropped by split_words.
    auto words = split_words(std::string_view(t).substr(7));
    if (!words.empty()) {
      version = words.front();
      while (!version.empty() && version.back() == ',') version.pop_back();
    }
    break;
  }
  return {version, text};
}

std::pair<std::string, std::string> parse_eula(platform::FileSystem& files, const fs::path& path) {
  auto raw = platform::read_file(files, path);
  if (!raw) return {"", ""};
  return parse_eula_text(universal_newlines(*raw));
}

std::string bundled_eula_version(const core::App& app) {
  std::string path = resolve_bundled_file(app, "EULA.txt");
  return path.empty() ? "" : parse_eula(app.files(), path).first;
}

std::optional<long long> eula_major(std::string_view version) {
  std::string t = trim_unicode(version);
  std::string_view rest(t);
  // The word is cut off only when a blank follows it. "Version 3" leaves "3", while "Version3"
  // stays whole, starts with no digit and gives nullopt.
  if (rest.rfind("Version", 0) == 0) {
    size_t i = 7, n = 0;
    while (i < rest.size() && (n = space_at(rest, i)) > 0) i += n;
    if (i > 7) rest = rest.substr(i);
  }
  // At most 18 digits are taken, since any 18-digit number fits a long long and std::stoll then
  // cannot throw for range.
  size_t digits = 0;
  while (digits < rest.size() && digits < 18 && is_digit(rest[digits])) ++digits;
  if (!digits) return std::nullopt;
  return std::stoll(std::string(rest.substr(0, digits)));
}

// Minor changes ask for nothing: 2.1 against 2.9 is false, 2.9 against 3.0 is true. An accepted
// version that is empty has no major number and also gives false.
bool eula_needs_accept(std::string_view accepted, std::string_view bundled) {
  auto a = eula_major(accepted);
  auto b = eula_major(bundled);
  return a && b && *a < *b;
}

bool eula_gate_needed(const core::App& app) {
  return eula_needs_accept(app.settings.get_text("eula_accepted_version"), bundled_eula_version(app));
}

bool is_notice_rule(std::string_view line) {
  std::string t = trim_unicode(line);
  return t.size() >= 20 && t.find_first_not_of('=') == std::string::npos;
}

Json to_json(const NoticeComponent& c) {
  return Json{{"name", c.name}, {"version", c.version}, {"license", c.license}, {"url", c.url}, {"text", c.text}};
}

// Works in two passes: first all headers are located, then the text of each component is taken as
// the lines between its closing rule and the next header's opening rule.
std::vector<NoticeComponent> parse_third_party_notices_text(const std::string& text) {
  const auto lines = split_text_lines(text);
  const size_t n = lines.size();
  struct Header {
    size_t open, close;
    std::string header, license, url;
  };
  // A header is a rule, a title line, a line starting with "License:", an optional line starting
  // with "http", and a closing rule. Anything else gives nullopt, so a lone rule inside a licence
  // text stays part of that text.
  auto try_header = [&](size_t i) -> std::optional<Header> {
    if (i + 2 >= n) return std::nullopt;
    Header h{i, 0, trim_unicode(lines[i + 1]), "", ""};
    if (h.header.empty() || lines[i + 2].rfind("License:", 0) != 0) return std::nullopt;
    h.license = trim_unicode(std::string_view(lines[i + 2]).substr(8));
    size_t j = i + 3;
    if (j < n) {
      std::string t = trim_unicode(lines[j]);
      if (t.rfind("http", 0) == 0) {
        h.url = t;
        ++j;
      }
    }
    if (j >= n || !is_notice_rule(lines[j])) return std::nullopt;
    h.close = j;
    return h;
  };
  std::vector<Header> headers;
  for (size_t i = 0; i < n;) {
    if (is_notice_rule(lines[i])) {
      if (auto h = try_header(i)) {
        headers.push_back(*h);
        // Continues behind the closing rule, which would otherwise be tried as the opening of
        // another header.
        i = h->close + 1;
        continue;
      }
    }
    ++i;
  }
  std::vector<NoticeComponent> out;
  for (size_t k = 0; k < headers.size(); ++k) {
    const auto& h = headers[k];
    size_t b = h.close + 1, e = k + 1 < headers.size() ? headers[k + 1].open : n;
    while (e > b && trim_unicode(lines[e - 1]).empty()) --e;
    while (b < e && trim_unicode(lines[b]).empty()) ++b;
    NoticeComponent c;
    for (size_t l = b; l < e; ++l) c.text += (l > b ? "\n" : "") + lines[l];
    auto words = split_words(h.header);
    // The last word is the version only if it starts with a digit: "Foo Bar 1.2" gives the name
    // "Foo Bar" and version "1.2", while "Foo v2" stays whole as the name.
    if (!words.empty() && is_digit(words.back()[0])) {
      c.version = words.back();
      words.pop_back();
      for (size_t w = 0; w < words.size(); ++w) c.name += (w ? " " : "") + words[w];
    } else {
      c.name = h.header;
    }
    c.license = h.license;
    c.url = h.url;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<NoticeComponent> parse_third_party_notices(platform::FileSystem& files, const fs::path& path) {
  auto raw = platform::read_file(files, path);
  if (!raw) return {};
  return parse_third_party_notices_text(universal_newlines(*raw));
}

}  // namespace tollmark::setup
