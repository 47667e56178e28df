#pragma once
// The one way PDFs are opened and written: every source that reads a PDF into QPDF or writes one
// out goes through here or pdf/memory_open.hpp (never processFile or a file-name writer of its
// own). Opening, and writing a whole document, turn QPDF's exceptions into PdfError; a writer the
// caller set up runs with QPDF's own errors. Writing to a file goes through the checked writer. A
// QPDF document is never shared between threads.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>

#include "pdf/pdf_error.hpp"
#include "platform/file_system.hpp"

namespace tollmark::pdf {

// Runs `writer` (made and set up by the caller) into `path` through the checked writer on `files`: a
// temporary name beside it (platform::temporary_name), synced,
// its length checked, then renamed over `path`. Throws platform::WriteFailed when the file could
// not be written whole (nothing took the name), or QPDF's own error.
void write_pdf_file(platform::FileSystem& files, QPDFWriter& writer, const std::filesystem::path& path);
// Runs `writer` (made and set up by the caller) into memory and gives the bytes of the PDF file.
// Throws QPDF's own error.
std::string write_pdf_bytes(QPDFWriter& writer);
// Throws QPDF's error as PdfEncrypted, PdfDamaged or PdfError: `context` then QPDF's detail, never
// the path QPDF names.
[[noreturn]] void throw_pdf_error(const QPDFExc& e, const std::string& context);
// Reads the file into `pdf`, QPDF's warnings kept quiet. Throws PdfError (PdfEncrypted, PdfDamaged)
// naming the file, not its folder.
void open_pdf(QPDF& pdf, const std::filesystem::path& path);
// The same, the file named `shown_name` in the error (the caller's own name of a stored copy).
void open_pdf(QPDF& pdf, const std::filesystem::path& path, const std::string& shown_name);
// Writes the document with the writer's default settings through write_pdf_file. Throws
// platform::WriteFailed when the file could not be written whole, else PdfError.
void write_pdf(platform::FileSystem& files, QPDF& pdf, const std::filesystem::path& path);
// The whole document as the bytes of a PDF file. Throws PdfError.
std::string write_pdf_to_memory(QPDF& pdf);

}  // namespace tollmark::pdf
