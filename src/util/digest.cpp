#include "util/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace tollmark::util {
namespace {

// One read of a file being hashed: small enough to stay in the core's cache until it is hashed.
constexpr size_t HASH_READ_BYTES = 256u << 10;

std::string hex_of(const unsigned char* md, unsigned int len) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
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

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto digest = sha256_fd_hex(fd);
  ::close(fd);
  return digest;
}

std::optional<std::string> sha256_fd_hex(int fd, const std::atomic<bool>* stop) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return std::nullopt;
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(HASH_READ_BYTES);
  for (off_t at = 0;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    at += n;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return hex_of(md, len);
}

}  // namespace tollmark::util
