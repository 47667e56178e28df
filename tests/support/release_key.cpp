/*
 * Makes a fresh Ed25519 key pair for each TestKey and signs text with it, giving keys and
 * signatures as base64 of their raw 32 and 64 bytes.
 */
#include "support/release_key.hpp"

#include "util/base64.hpp"
#include "util/json.hpp"

namespace tollmark::test {

TestKey::TestKey() {
  pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  unsigned char raw[32];
  size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(pkey, raw, &len);
  public_b64 = util::base64_encode(std::string_view(reinterpret_cast<char*>(raw), len));
}

TestKey::~TestKey() { EVP_PKEY_free(pkey); }

// Ed25519 does its own hashing, so no digest is named and the whole text goes through one call.
std::string TestKey::sign(const std::string& data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
  unsigned char sig[64];
  size_t len = sizeof sig;
  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  return util::base64_encode(std::string_view(reinterpret_cast<char*>(sig), len));
}

std::string TestKey::envelope(const std::string& manifest) const {
  return Json{{"manifest", manifest}, {"sig", sign(manifest)}}.dump();
}

}  // namespace tollmark::test
