#include "pdf/memory_open.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

#include <cstring>
#include <system_error>

#include "platform/file_reads.hpp"

namespace tollmark::pdf {

namespace fs = std::filesystem;

namespace {

// Runs `open` with QPDF's errors told as PdfError naming `name`.
template <typename Open>
void opened_as(const std::string& name, Open&& open) {
  try {
    open();
  } catch (const QPDFExc& e) {
    throw_pdf_error(e, "could not read PDF " + name);
  } catch (const std::exception& e) {
    throw PdfError("could not read PDF " + name + ": " + e.what());
  }
}

}  // namespace

void open_pdf_bytes(QPDF& pdf, std::string_view bytes, const std::string& name) {
  opened_as(name, [&] {
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size());
  });
}

std::unique_ptr<QPDF> open_pdf_in_memory(platform::FileSystem& files, const fs::path& path) {
  std::string bytes;
  if (const std::error_code ec = platform::read_whole_file(files, path, bytes)) throw fs::filesystem_error("cannot read", path, ec);
  const std::string name = path.filename().string();
  // The input source owns its copy of the bytes and the document keeps the source, so the bytes
  // live exactly as long as the document.
  auto buffer = new Buffer(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->getBuffer(), bytes.data(), bytes.size());
  auto source = std::make_shared<BufferInputSource>(name, buffer, true);
  auto pdf = std::make_unique<QPDF>();
  opened_as(name, [&] { pdf->processInputSource(source); });
  return pdf;
}

}  // namespace tollmark::pdf
