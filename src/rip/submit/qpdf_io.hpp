#pragma once
// QPDF adapter used by the PDF preparation sources and the designer's drawing code (never by other
// headers): opening, writing and number reading with QPDF's exceptions turned into PdfError. A QPDF
// document is never shared between threads.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>

#include "platform/file_system.hpp"
#include "rip/submit/pdf_geometry.hpp"

namespace tollmark::rip {

// Runs `writer` (made and set up by the caller) into `path` through the checked writer on `files`: a
// temporary name beside it (platform::temporary_name), synced,
// its length checked, then renamed over `path`. Throws platform::WriteFailed when the file could
// not be written whole (nothing took the name), or QPDF's own error.
void write_pdf_file(platform::FileSystem& files, QPDFWriter& writer, const std::filesystem::path& path);
// Throws QPDF's error as PdfEncrypted, PdfDamaged or PdfError: `context` then QPDF's detail, never
// the path QPDF names.
[[noreturn]] void throw_pdf_error(const QPDFExc& e, const std::string& context);
// Reads the file into `pdf`. Throws PdfError (PdfEncrypted, PdfDamaged) naming the file, not its folder.
void open_pdf(QPDF& pdf, const std::filesystem::path& path);
// Writes the document with the writer's default settings through write_pdf_file. Throws
// platform::WriteFailed when the file could not be written whole, else PdfError.
void write_pdf(platform::FileSystem& files, QPDF& pdf, const std::filesystem::path& path);
// The whole document as the bytes of a PDF file. Throws PdfError.
std::string write_pdf_to_memory(QPDF& pdf);
// Numeric value of a number object; throws PdfError naming `what` for any other type.
double number_of(QPDFObjectHandle value, const char* what);
// The pages of the document in order (page dictionaries).
std::vector<QPDFObjectHandle> pages_of(QPDF& pdf);
// A new array of reals.
QPDFObjectHandle real_array(std::initializer_list<double> values);

}  // namespace tollmark::rip
