/*
 * Judges a file by at most its first eight bytes, and gives each refusal both an English text and
 * a translation key.
 */
#include "rip/submit/pdf_check.hpp"

#include <cstring>
#include <memory>

namespace tollmark::rip {

namespace {
constexpr size_t PDF_CHECK_BYTES = 8;   // bytes read from the start of the file
constexpr size_t PDF_MIN_BYTES = 4;     // fewer than this cannot be a PDF

std::string os_error_text(int err, const std::filesystem::path& path) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.string() + "'";
}
}  // namespace

PdfCheck validate_pdf_file(platform::FileSystem& files, const std::filesystem::path& filepath) {
  std::unique_ptr<platform::ReadableFile> in;
  if (const std::error_code ec = files.open_for_reading(filepath, in))
    return {false, "Could not read file: " + os_error_text(ec.value(), filepath), "err_pdf_unreadable"};
  char buf[PDF_CHECK_BYTES];
  size_t got = 0;
  if (const std::error_code ec = in->read(buf, sizeof buf, 0, got))
    return {false, "Could not read file: " + os_error_text(ec.value(), filepath), "err_pdf_unreadable"};
  if (got < PDF_MIN_BYTES) return {false, "File is empty or too small to be a PDF", "err_pdf_too_small"};
  // Four bytes pass the size test above, so the length is tested again before five are compared;
  // otherwise the comparison would read a byte the file never filled. A file holding just "%PDF"
  // therefore ends at the missing header answer below.
  if (got >= 5 && std::memcmp(buf, "%PDF-", 5) == 0) return {true, std::nullopt, ""};
  return {false, "Invalid PDF: file does not start with %PDF header", "err_pdf_no_header"};
}

}  // namespace tollmark::rip
