#pragma once
// Opening a PDF whose bytes are in memory: bytes the program made, or a whole file read through the
// checked reader first (so that the file itself can be replaced while the document is open).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/qpdf_io.hpp"
#include "platform/file_system.hpp"

namespace tollmark::pdf {

// Reads `bytes` into `pdf`, QPDF's warnings kept quiet; `name` names the document in errors. The
// bytes are not copied: they must outlive the document. Throws PdfError (PdfEncrypted, PdfDamaged).
void open_pdf_bytes(QPDF& pdf, std::string_view bytes, const std::string& name);

// Reads the whole file through `files` into memory and opens it there. The document keeps the
// bytes alive. Throws fs::filesystem_error when the file cannot be read, PdfError (naming the file,
// not its folder) when it is no PDF.
std::unique_ptr<QPDF> open_pdf_in_memory(platform::FileSystem& files, const std::filesystem::path& path);

}  // namespace tollmark::pdf
