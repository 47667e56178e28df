#include "preview/plates/plate_names.hpp"

#include <string>

namespace tollmark::preview {

namespace {

constexpr size_t WHOLE_NAMES = 6;  // SPOT_TOKENS[0..6) are whole names, the rest prefixes

bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_delimiter(unsigned char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

bool is_regular(unsigned char c) { return !is_white(c) && !is_delimiter(c); }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name starting at data[i] == '/', #xx escapes decoded; `i` is left after it.
std::string read_name(std::string_view data, size_t& i) {
  std::string name = "/";
  ++i;
  while (i < data.size() && is_regular(static_cast<unsigned char>(data[i]))) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '#' && i + 2 < data.size()) {
      const int hi = hex_value(static_cast<unsigned char>(data[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(data[i + 2]));
      if (hi >= 0 && lo >= 0) {
        name.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    name.push_back(static_cast<char>(c));
    ++i;
  }
  return name;
}

// Skips a literal string starting at data[i] == '(' (nested brackets, backslash escapes).
void skip_string(std::string_view data, size_t& i) {
  int depth = 0;
  for (; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        ++i;
        return;
      }
    }
  }
}

// Skips the data of an inline image: `i` is just after the ID operator. The data ends at an EI
// operator that white space precedes and white space, a delimiter or the end follows.
void skip_inline_image(std::string_view data, size_t& i) {
  if (i < data.size() && is_white(static_cast<unsigned char>(data[i]))) ++i;  // the one byte after ID
  for (size_t at = data.find("EI", i); at != std::string_view::npos; at = data.find("EI", at + 1)) {
    const bool before = at > 0 && is_white(static_cast<unsigned char>(data[at - 1]));
    const bool after = at + 2 >= data.size() || !is_regular(static_cast<unsigned char>(data[at + 2]));
    if (before && after) {
      i = at + 2;
      return;
    }
  }
  i = data.size();
}

}  // namespace

bool is_spot_plate_name(std::string_view name) {
  for (size_t k = 0; k < SPOT_TOKENS.size(); ++k) {
    if (k < WHOLE_NAMES ? name == SPOT_TOKENS[k] : name.starts_with(SPOT_TOKENS[k])) return true;
  }
  return false;
}

bool content_names_spot_plate(std::string_view data) {
  size_t i = 0;
  while (i < data.size()) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (is_white(c)) {
      ++i;
    } else if (c == '%') {
      while (i < data.size() && data[i] != '\n' && data[i] != '\r') ++i;
    } else if (c == '(') {
      skip_string(data, i);
    } else if (c == '<') {
      if (i + 1 < data.size() && data[i + 1] == '<') {
        i += 2;
      } else {
        const size_t end = data.find('>', i + 1);
        i = end == std::string_view::npos ? data.size() : end + 1;
      }
    } else if (c == '/') {
      if (is_spot_plate_name(read_name(data, i))) return true;
    } else if (is_delimiter(c)) {
      ++i;
    } else {
      const size_t start = i;
      while (i < data.size() && is_regular(static_cast<unsigned char>(data[i]))) ++i;
      if (data.substr(start, i - start) == "ID") skip_inline_image(data, i);
    }
  }
  return false;
}

}  // namespace tollmark::preview
