/*
 * Reads PDFs from disk into QPDF and sends what a QPDFWriter produces either to an AtomicFile or
 * to memory. On the way to a file, QPDF pushes its bytes through CheckedFilePipeline, and the
 * target gets its name only after the writer has finished. QPDF's errors from opening and from
 * write_pdf are sorted by code in throw_pdf_error, while disk errors keep their own type.
 */
#include "pdf/qpdf_io.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>


#include "platform/atomic_file.hpp"

namespace tollmark::pdf {

void throw_pdf_error(const QPDFExc& e, const std::string& context) {
  // QPDF's own text (what()) starts with the path of the file it read: only its detail is kept.
  const std::string text = context + ": " + e.getMessageDetail();
  // Both special types derive from PdfError, so a caller that catches PdfError gets all three.
  if (e.getErrorCode() == qpdf_e_password) throw PdfEncrypted(text);
  if (e.getErrorCode() == qpdf_e_damaged_pdf) throw PdfDamaged(text);
  throw PdfError(text);
}

void open_pdf(QPDF& pdf, const std::filesystem::path& path) { open_pdf(pdf, path, path.filename().string()); }

void open_pdf(QPDF& pdf, const std::filesystem::path& path, const std::string& shown_name) {
  try {
    // Set before processFile, because parsing itself can raise warnings.
    pdf.setSuppressWarnings(true);
    const std::string file = path.string();
    pdf.processFile(file.c_str());
  } catch (const QPDFExc& e) {
    // Caught ahead of std::exception, which QPDFExc derives from; the general handler would lose
    // the error code.
    throw_pdf_error(e, "could not read PDF " + shown_name);
  } catch (const std::exception& e) {
    throw PdfError("could not read PDF " + shown_name + ": " + e.what());
  }
}

namespace {

// QPDF's output into the checked writer: the first failed write stops the writing (WriteFailed).
class CheckedFilePipeline : public Pipeline {
 public:
  explicit CheckedFilePipeline(platform::AtomicFile& file) : Pipeline("checked file", nullptr), file_(file) {}
  void write(unsigned char const* data, size_t len) override {
    bytes_ += len;
    platform::throw_if_failed(file_.write(std::string_view(reinterpret_cast<const char*>(data), len)));
  }
  // Nothing is committed here: write_into does it once write() has returned, so an exception
  // part-way leaves the file uncommitted.
  void finish() override {}
  uint64_t bytes() const { return bytes_; }

 private:
  platform::AtomicFile& file_;
  uint64_t bytes_ = 0;
};

}  // namespace

namespace {

void write_into(platform::AtomicFile& file, QPDFWriter& writer) {
  CheckedFilePipeline out(file);
  // The writer keeps only a pointer to this local pipeline, so it must not write again after this
  // function returns.
  writer.setOutputPipeline(&out);
  writer.write();
  platform::throw_if_failed(file.commit(out.bytes()));
}

}  // namespace

void write_pdf_file(platform::FileSystem& files, QPDFWriter& writer, const std::filesystem::path& path) {
  platform::AtomicFile file(files, path);
  write_into(file, writer);
}

void write_pdf(platform::FileSystem& files, QPDF& pdf, const std::filesystem::path& path) {
  try {
    QPDFWriter w(pdf);
    write_pdf_file(files, w, path);
  } catch (const platform::WriteFailed&) {
    throw;
  } catch (const QPDFExc& e) {
    throw_pdf_error(e, "could not write PDF " + path.filename().string());
  } catch (const std::exception& e) {
    throw PdfError("could not write PDF " + path.filename().string() + ": " + e.what());
  }
}

std::string write_pdf_bytes(QPDFWriter& writer) {
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  // Copied by length, as PDF data may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string write_pdf_to_memory(QPDF& pdf) {
  try {
    QPDFWriter w(pdf);
    return write_pdf_bytes(w);
  } catch (const std::exception& e) {
    throw PdfError(std::string("could not write PDF to memory: ") + e.what());
  }
}

}  // namespace tollmark::pdf
