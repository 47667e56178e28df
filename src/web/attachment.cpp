/*
 * Builds the header value in one pass over the name for the quoted form and, when that pass
 * replaced something, a second pass over the original bytes.
 */
#include "web/attachment.hpp"

#include <cstdio>

namespace tollmark::web {

namespace {

// RFC 5987 attr-char: letters, digits and !#$&+-.^_`|~ stand as they are.
bool is_attr_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string attachment_disposition(std::string_view name) {
  std::string ascii;
  bool changed = false;
  for (unsigned char c : name) {
    if (c >= 0x80) {
      changed = true;
      if ((c & 0xC0) != 0x80) ascii += '_';  // one stand-in per UTF-8 sequence
    } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      changed = true;
      ascii += '_';
    } else {
      ascii += static_cast<char>(c);
    }
  }
  std::string header = "attachment; filename=\"" + ascii + "\"";
  if (changed) {
    header += "; filename*=UTF-8''";
    char buf[4];
    for (unsigned char c : name) {
      if (is_attr_char(c)) {
        header += static_cast<char>(c);
      } else {
        // A percent sign, two hex digits and the terminator fill the four bytes exactly: "é" (C3
        // A9) is "_" in the quoted form and %C3%A9 here.
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        header += buf;
      }
    }
  }
  return header;
}

}  // namespace tollmark::web
