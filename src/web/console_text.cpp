/*
 * Tries the strictest reading first and falls back step by step, so bytes that do not fit one
 * encoding are never replaced by filler characters. The code page route goes through UTF-16 with
 * two ICU converters, and a failure at any step gives nullopt, which sends the bytes on to the
 * next reading.
 */
#include "web/console_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

#include "util/utf8.hpp"

namespace tollmark::web {
namespace {

std::optional<std::string> decode_code_page(std::string_view raw, int cp) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string name = "cp" + std::to_string(cp);
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name.c_str(), &status), ucnv_close);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  // ICU's default callback puts a substitute character for bad bytes; STOP turns them into an
  // error, which the fallback depends on.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::u16string wide(raw.size() * 2 + 4, u'\0');
  int32_t n = ucnv_toUChars(conv.get(), wide.data(), int32_t(wide.size()), raw.data(), int32_t(raw.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  wide.resize(size_t(n));
  std::unique_ptr<UConverter, void (*)(UConverter*)> utf8(ucnv_open("UTF-8", &status), ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units.
  std::string out(wide.size() * 3 + 4, '\0');
  n = ucnv_fromUChars(utf8.get(), out.data(), int32_t(out.size()), wide.data(), int32_t(wide.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(size_t(n));
  return out;
}

std::string latin1(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out += char(c);
    } else {
      // 0xE9 becomes 0xC3 0xA9: the top two bits go into the first byte, the low six into the
      // second.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string decode_console_output(std::string_view raw, std::optional<int> oem_cp) {
  if (oem_cp && *oem_cp != 0)
    if (auto s = decode_code_page(raw, *oem_cp)) return *s;
  if (util::valid_utf8(raw) == raw) return std::string(raw);
  return latin1(raw);
}

}  // namespace tollmark::web
