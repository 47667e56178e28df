#pragma once
// An Ed25519 key pair made for a test, to sign release manifests as the maker's server does.
#include <openssl/evp.h>

#include <string>

namespace tollmark::test {

struct TestKey {
  TestKey();
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  std::string sign(const std::string& data) const;  // the signature, base64
  // The signed form the program fetches: {"manifest": <text>, "sig": <its signature>}.
  std::string envelope(const std::string& manifest) const;
  EVP_PKEY* pkey = nullptr;
  std::string public_b64;  // the raw public key, base64, as the program takes it
};

}  // namespace tollmark::test
