/*
 * Builds identifiers from RAND_bytes and throws when it fails, so unfilled bytes never become an
 * identifier.
 */
#include "util/ids.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace tollmark::util {

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw std::runtime_error("random source failed");
  return hex_encode(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

std::string uuid4_hex() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source failed");
  // Sets the UUID version and variant bits: the 13th digit is 4, the 17th is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

std::string uuid4_text() {
  std::string h = uuid4_hex();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// The hyphen takes one place, leaving 11 random digits against 12 in new_hex12; both stop before
// the fixed version digit.
std::string new_id12() { return uuid4_text().substr(0, 12); }
std::string new_hex12() { return uuid4_hex().substr(0, 12); }

}  // namespace tollmark::util
