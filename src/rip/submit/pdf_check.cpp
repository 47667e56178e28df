#include "rip/submit/pdf_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tollmark::rip {

namespace {
constexpr size_t PDF_CHECK_BYTES = 8;   // bytes read from the start of the file
constexpr size_t PDF_MIN_BYTES = 4;     // fewer than this cannot be a PDF

std::string os_error_text(int err, const std::filesystem::path& path) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.string() + "'";
}
}  // namespace

PdfCheck validate_pdf_file(const std::filesystem::path& filepath) {
  const int fd = ::open(filepath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {false, "Could not read file: " + os_error_text(errno, filepath), "err_pdf_unreadable"};
  char buf[PDF_CHECK_BYTES];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return {false, "Could not read file: " + os_error_text(err, filepath), "err_pdf_unreadable"};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < PDF_MIN_BYTES) return {false, "File is empty or too small to be a PDF", "err_pdf_too_small"};
  if (got >= 5 && std::memcmp(buf, "%PDF-", 5) == 0) return {true, std::nullopt, ""};
  return {false, "Invalid PDF: file does not start with %PDF header", "err_pdf_no_header"};
}

}  // namespace tollmark::rip
