#include "util/digest.hpp"

#include <openssl/evp.h>

namespace tollmark::util {
namespace {

std::string digest_hex(std::string_view data, const EVP_MD* md_type) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, md_type, nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha1_hex(std::string_view data) { return digest_hex(data, EVP_sha1()); }
std::string sha256_hex(std::string_view data) { return digest_hex(data, EVP_sha256()); }

}  // namespace tollmark::util
