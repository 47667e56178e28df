#include "platform/locale_ids.hpp"

#include <map>

namespace tollmark::platform {

std::string lcid_language(int lcid) {
  if (lcid <= 0 || lcid > 0xFFFF) return {};
  // Primary language (low ten bits) to its ISO 639 code; a few primaries cover several languages
  // that differ by sub-language and are resolved below.
  static const std::map<int, const char*> PRIMARY = {
      {0x01, "ar"}, {0x02, "bg"}, {0x03, "ca"}, {0x04, "zh"}, {0x05, "cs"}, {0x06, "da"}, {0x07, "de"},
      {0x08, "el"}, {0x09, "en"}, {0x0A, "es"}, {0x0B, "fi"}, {0x0C, "fr"}, {0x0D, "he"}, {0x0E, "hu"},
      {0x0F, "is"}, {0x10, "it"}, {0x11, "ja"}, {0x12, "ko"}, {0x13, "nl"}, {0x15, "pl"}, {0x16, "pt"},
      {0x17, "rm"}, {0x18, "ro"}, {0x19, "ru"}, {0x1B, "sk"}, {0x1C, "sq"}, {0x1D, "sv"}, {0x1E, "th"},
      {0x1F, "tr"}, {0x20, "ur"}, {0x21, "id"}, {0x22, "uk"}, {0x23, "be"}, {0x24, "sl"}, {0x25, "et"},
      {0x26, "lv"}, {0x27, "lt"}, {0x28, "tg"}, {0x29, "fa"}, {0x2A, "vi"}, {0x2B, "hy"}, {0x2C, "az"},
      {0x2D, "eu"}, {0x2F, "mk"}, {0x32, "tn"}, {0x34, "xh"}, {0x35, "zu"}, {0x36, "af"}, {0x37, "ka"},
      {0x38, "fo"}, {0x39, "hi"}, {0x3A, "mt"}, {0x3C, "ga"}, {0x3E, "ms"}, {0x3F, "kk"}, {0x40, "ky"},
      {0x41, "sw"}, {0x42, "tk"}, {0x43, "uz"}, {0x44, "tt"}, {0x45, "bn"}, {0x46, "pa"}, {0x47, "gu"},
      {0x48, "or"}, {0x49, "ta"}, {0x4A, "te"}, {0x4B, "kn"}, {0x4C, "ml"}, {0x4D, "as"}, {0x4E, "mr"},
      {0x50, "mn"}, {0x52, "cy"}, {0x53, "km"}, {0x54, "lo"}, {0x56, "gl"}, {0x5A, "syr"}, {0x5B, "si"},
      {0x5E, "am"}, {0x61, "ne"}, {0x62, "fy"}, {0x63, "ps"}, {0x64, "fil"}, {0x6A, "yo"}, {0x6E, "lb"},
      {0x6F, "kl"}, {0x70, "ig"}, {0x7E, "br"}, {0x83, "co"}, {0x87, "rw"}, {0x88, "wo"}, {0x92, "ku"}};
  const int primary = lcid & 0x3FF;
  const int sub = (lcid >> 10) & 0x3F;
  if (primary == 0x14) return sub == 2 ? "nn" : "nb";  // Norwegian: Bokmål or Nynorsk
  if (primary == 0x1A) {                               // Croatian, Serbian and Bosnian
    if (sub == 1 || sub == 4) return "hr";
    if (sub == 5 || sub == 8) return "bs";
    return "sr";
  }
  auto it = PRIMARY.find(primary);
  return it == PRIMARY.end() ? std::string() : std::string(it->second);
}

}  // namespace tollmark::platform
