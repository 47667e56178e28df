#pragma once
// The errors of reading, understanding or writing a PDF. QPDF's own errors are re-thrown as these
// (pdf/qpdf_io.hpp), naming the file but never its folder.
#include <stdexcept>

namespace tollmark::pdf {

// Failure to read, understand or write a PDF.
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The PDF is protected by a password that we do not have.
class PdfEncrypted : public PdfError {
 public:
  using PdfError::PdfError;
};
// The PDF's structure is broken (truncated, no trailer, a cross-reference table that cannot be rebuilt).
class PdfDamaged : public PdfError {
 public:
  using PdfError::PdfError;
};

}  // namespace tollmark::pdf
