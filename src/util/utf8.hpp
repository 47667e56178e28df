#pragma once
// UTF-8 texts: clean-up of texts that come from outside (query strings, file contents), code pages,
// Unicode lower case. Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::util {

// `s` with every byte that does not start or continue a valid UTF-8 sequence replaced by
// `replacement` (an empty replacement drops such bytes).
std::string valid_utf8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");

// True when `s` is strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_strict_utf8(std::string_view s);

// The first `n` characters (code points) of UTF-8 text `s`: a cut never falls inside a character.
std::string first_chars(std::string_view s, size_t n);

// Appends the UTF-8 form of the code point `cp` (a value past U+10FFFF or a surrogate as U+FFFD).
void append_utf8(std::string& out, uint32_t cp);

// Text in Windows-1252, the ANSI code page of a Western Windows PC, as UTF-8. The five bytes that
// code page leaves undefined give nullopt, or U+FFFD each when `replace_undefined`.
std::optional<std::string> decode_cp1252(std::string_view s, bool replace_undefined = false);

// UTF-16 text as UTF-8; `big_endian` picks the byte order. Unpaired surrogates and an odd last
// byte become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian);

// Unicode lower case in the root locale (for comparing names without regard to case, the same on
// every PC whatever its language); plain ASCII text maps A-Z only.
std::string unicode_lower(std::string_view text);

}  // namespace tollmark::util
