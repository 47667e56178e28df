#pragma once
// Digests of bytes in memory, as lower-case hexadecimal text (of files: platform/file_digest.hpp).
// Safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace tollmark::util {

std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

// A SHA-256 taken piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // False when the digest could not be set up (no memory); then add() and hex() give nothing.
  bool ok() const { return ctx_ != nullptr; }
  void add(const char* data, size_t size);
  // The lower-case hexadecimal digest of what was added; once only.
  std::string hex();

 private:
  void* ctx_;
};

}  // namespace tollmark::util
