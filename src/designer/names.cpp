/*
 * Checks ids and tile names by length and character set, and turns valid ones into relative paths
 * and back. tile_rel joins the pieces: it checks the layer id, parses the tile name, and builds
 * the path from the hex of the id and the parsed numbers. layer_from_folder reverses the hex step
 * and applies the same id check to the result. The rest counts and cuts UTF-8 text and formats
 * times.
 */
#include "designer/names.hpp"

#include <cmath>
#include <ctime>

#include "util/time.hpp"

namespace tollmark::designer {
namespace {

bool id_chars(std::string_view t, size_t min, size_t max) {
  if (t.size() < min || t.size() > max) return false;
  for (unsigned char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) return false;
  return true;
}

std::optional<int> small_number(std::string_view digits) {
  // Four digits bound the result at 9999, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

bool is_doc_id(std::string_view t) {
  if (t.size() != 32) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_layer_id(std::string_view t) { return id_chars(t, 1, 48); }
bool is_device_id(std::string_view t) { return id_chars(t, 8, 64); }

std::optional<std::pair<int, int>> parse_tile_name(std::string_view t) {
  const size_t us = t.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  auto tx = small_number(t.substr(0, us));
  // A second "_" lands in this half and fails the digit test, so "1_2_3" is refused.
  auto ty = small_number(t.substr(us + 1));
  if (!tx || !ty) return std::nullopt;
  return std::make_pair(*tx, *ty);
}

std::string layer_folder_name(std::string_view layer) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // The byte must be unsigned: a negative char shifted right would index before the table.
  for (unsigned char c : layer) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

std::optional<std::string> layer_from_folder(std::string_view folder) {
  if (folder.empty() || folder.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < folder.size(); i += 2) {
    const int hi = nibble(folder[i]), lo = nibble(folder[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const int b = hi * 16 + lo;
    if (b > 127) return std::nullopt;
    out.push_back(static_cast<char>(b));
  }
  // The decoded bytes must still form a layer id: "2e2e" decodes to ".." and is refused.
  if (!is_layer_id(out)) return std::nullopt;
  return out;
}

std::optional<std::filesystem::path> tile_rel(std::string_view layer, std::string_view tile) {
  if (!is_layer_id(layer)) return std::nullopt;
  auto xy = parse_tile_name(tile);
  if (!xy) return std::nullopt;
  // The file name is written from the numbers, not the input, so "007_1" and "7_1" both give
  // "7_1.z".
  return std::filesystem::path("tiles") / layer_folder_name(layer) /
         (std::to_string(xy->first) + "_" + std::to_string(xy->second) + ".z");
}

size_t text_chars(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string first_chars(std::string_view text, size_t n) {
  size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    // Stops at the lead byte of character n + 1, so no character is split: "aéb" with n = 2 stops
    // at byte 3 and returns "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == n) break;
  }
  return std::string(text.substr(0, i));
}

double designer_now() { return util::now_epoch(); }

std::string designer_iso(double epoch) {
  // Floor and not a plain cast, which would round times before 1970 upwards: -0.5 becomes -1,
  // 23:59:59 of the day before.
  const std::time_t t = static_cast<std::time_t>(std::floor(epoch));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace tollmark::designer
