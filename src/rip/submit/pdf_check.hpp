#pragma once
// The first check every submitted file passes: it can be read and begins like a PDF. Only the
// first bytes are looked at; what the PDF library cannot read is reported later by the
// preparation. Safe from any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace tollmark::rip {

struct PdfCheck {
  bool ok = false;
  std::optional<std::string> message;  // set when not ok
};

// ok for a file that starts with "%PDF-"; otherwise one of "File is empty or too small to be a
// PDF", "Invalid PDF: file does not start with %PDF header" or "Could not read file: " + the
// system's error text. Never throws.
PdfCheck validate_pdf_file(const std::filesystem::path& filepath);

}  // namespace tollmark::rip
