/*
 * Computes digests through OpenSSL's EVP calls, either in one go or through a context that is set
 * up in the constructor, fed piece by piece and finished by hex().
 */
#include "util/digest.hpp"

#include <openssl/evp.h>

namespace tollmark::util {
namespace {

std::string hex_of(const unsigned char* md, unsigned int len) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // High half first: 0xA5 gives "a5".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string digest_hex(std::string_view data, const EVP_MD* md_type) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, md_type, nullptr);
  return hex_of(md, len);
}

}  // namespace

std::string sha1_hex(std::string_view data) { return digest_hex(data, EVP_sha1()); }
std::string sha256_hex(std::string_view data) { return digest_hex(data, EVP_sha256()); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

// EVP_MD_CTX_free accepts null, so a failed set-up needs no test here.
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::add(const char* data, size_t size) {
  if (ctx_) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::string Sha256::hex() {
  if (!ctx_) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising closes the context: it takes no more data without a new initialisation.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  return hex_of(md, len);
}
}  // namespace tollmark::util
