#pragma once
// The first check every submitted file passes: it can be read and begins like a PDF. Only the
// first bytes are looked at; what the PDF library cannot read is reported later by the
// preparation. Safe from any thread.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_system.hpp"

namespace tollmark::rip {

struct PdfCheck {
  bool ok = false;
  std::optional<std::string> message;  // set when not ok: the English text for the log
  std::string key;                     // set when not ok: the operator's sentence, as a translation key
};

// ok for a file that starts with "%PDF-"; otherwise one of "File is empty or too small to be a
// PDF" (key err_pdf_too_small), "Invalid PDF: file does not start with %PDF header"
// (err_pdf_no_header) or "Could not read file: " + the system's error text (err_pdf_unreadable).
// Never throws.
PdfCheck validate_pdf_file(platform::FileSystem& files, const std::filesystem::path& filepath);

}  // namespace tollmark::rip
