/*
 * Finds the spot plates of a PDF for previews, either by removing the content streams that draw
 * them or by telling whether named layers can switch them off. Stripping opens the document,
 * filters each page's /Contents and writes a temporary copy only if some stream went; failures
 * lead back to the original path. `PreviewCopy` compares the returned path with the source to
 * learn whether it has a file to delete. The layer test is stricter: malformed layer data throws
 * instead of counting as "no layers".
 */
#ifndef POINTERHOLDER_TRANSITION
// Has to come before any header that might bring in qpdf; the guard lets a value set by the build
// stand.
#define POINTERHOLDER_TRANSITION 4
#endif
#include "preview/plates/preview_plates.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "pdf/qpdf_io.hpp"
#include "platform/file_names.hpp"
#include "preview/plates/plate_names.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;

namespace {

// After false the document must not be used; both callers return at once.
bool open_quietly(QPDF& pdf, const fs::path& path) {
  try {
    pdf::open_pdf(pdf, path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The throwaway copies live in the system's temporary folder, outside the program's folders: one
// that cannot be removed changes nothing the program said, and the system clears that folder (so
// the removal is neither synced nor told).
void remove_quietly(platform::FileSystem& files, const fs::path& path) { (void)platform::remove_file(files, path); }

// Whether the stream draws a plate; a stream that cannot be read or decoded is artwork.
bool draws_plate(QPDFObjectHandle stream) {
  if (!stream.isStream()) return false;
  try {
    // Decodes through every filter qpdf supports, since plate names can only be found in plain
    // content. `data` owns the bytes the view below looks into.
    auto data = stream.getStreamData(qpdf_dl_all);
    return content_names_spot_plate(
        std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Only the page's /Contents entry is replaced. The streams and any old array stay as they are, so
// another page using them is not affected.
bool strip_auto_spot_streams(QPDF& pdf, QPDFObjectHandle page) {
  auto contents = page.getKey("/Contents");
  if (contents.isNull()) return false;
  std::vector<QPDFObjectHandle> streams =
      contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
  std::vector<QPDFObjectHandle> kept;
  for (auto& s : streams)
    if (!draws_plate(s)) kept.push_back(s);
  // Equal sizes mean no plate was found; this also covers an empty array.
  if (kept.size() == streams.size()) return false;
  if (kept.empty()) page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q Q"));
  else page.replaceKey("/Contents", QPDFObjectHandle::newArray(kept));
  return true;
}

fs::path strip_auto_spots_for_preview(platform::FileSystem& files, const fs::path& pdf_path) {
  QPDF pdf;
  if (!open_quietly(pdf, pdf_path)) return pdf_path;
  fs::path copy;
  try {
    bool any = false;
    // The call stands left of `||` so that it runs for every page; the other way round, stripping
    // would stop after the first page that changed.
    for (QPDFObjectHandle page : pdf.getAllPages()) any = strip_auto_spot_streams(pdf, page) || any;
    // Returning the same path is how the caller learns that there is no copy to delete.
    if (!any) return pdf_path;
    // `copy` is empty before this step, which tells the handler below whether there is a file to
    // remove.
    platform::throw_if_failed(platform::create_unique_file(files, fs::temp_directory_path(), STRIPPED_COPY_PREFIX, STRIPPED_COPY_SUFFIX, copy));
    QPDFWriter w(pdf);
    // With these two settings existing streams keep their encoding and are not unpacked or
    // compressed again for a short-lived file.
    w.setCompressStreams(false);
    w.setDecodeLevel(qpdf_dl_none);
    pdf::write_pdf_file(files, w, copy);
    return copy;
  } catch (const std::exception&) {
    if (!copy.empty()) remove_quietly(files, copy);
    return pdf_path;
  }
}

bool pdf_has_toggleable_auto_spot_ocgs(const fs::path& pdf_path) {
  QPDF pdf;
  if (!open_quietly(pdf, pdf_path)) return false;
  return has_toggleable_auto_spot_ocgs(pdf);
}

bool has_toggleable_auto_spot_ocgs(QPDF& pdf) {
  std::set<std::string> names;
  try {
    auto props = pdf.getRoot().getKey("/OCProperties");
    if (props.isNull()) return false;
    if (!props.isDictionary()) throw PlateLayerError("/OCProperties is not a dictionary");
    if (props.getKeys().empty()) return false;
    auto ocgs = props.getKey("/OCGs");
    if (ocgs.isNull()) return false;
    if (!ocgs.isArray()) throw PlateLayerError("/OCProperties /OCGs is not an array");
    // All groups are checked before any name is compared, so a list of White followed by a number
    // throws instead of answering true. A group without a text name is entered as an empty string,
    // which matches no layer.
    for (auto& group : ocgs.getArrayAsVector()) {
      if (!group.isDictionary()) throw PlateLayerError("/OCProperties /OCGs holds an entry that is not a group");
      auto name = group.getKey("/Name");
      names.insert(name.isString() ? name.getUTF8Value() : std::string());
    }
  } catch (const PlateLayerError&) {
    // PlateLayerError is itself a std::exception; without this earlier handler the general one
    // would wrap its message in a second one.
    throw;
  } catch (const std::exception& e) {
    throw PlateLayerError(std::string("cannot read the document's layers: ") + e.what());
  }
  for (auto want : TOGGLEABLE_PLATE_LAYERS)
    if (names.count(std::string(want))) return true;
  return false;
}

// `owns_` is worked out from the members, because the parameters have been moved from by then.
// This relies on `owns_` being declared after the other three fields. With no `files` nothing is
// owned, so `reset` never follows a null pointer.
PreviewCopy::PreviewCopy(fs::path source, fs::path path, platform::FileSystem* files)
    : source_(std::move(source)), path_(std::move(path)), files_(files), owns_(files_ && path_ != source_) {}

PreviewCopy::~PreviewCopy() { reset(); }

PreviewCopy::PreviewCopy(PreviewCopy&& other) noexcept
    : source_(std::move(other.source_)), path_(std::move(other.path_)), files_(other.files_), owns_(other.owns_) {
  // Only one object may delete the file, so the other gives up its claim.
  other.owns_ = false;
}

PreviewCopy& PreviewCopy::operator=(PreviewCopy&& other) noexcept {
  // On self-assignment `reset` would delete the very copy that is to be kept.
  if (this != &other) {
    // Must run before the fields are overwritten, or the path of the copy held so far is lost and
    // its file stays behind.
    reset();
    source_ = std::move(other.source_);
    path_ = std::move(other.path_);
    files_ = other.files_;
    owns_ = other.owns_;
    other.owns_ = false;
  }
  return *this;
}

// The result keeps a pointer to `files`, which therefore has to outlive it.
PreviewCopy PreviewCopy::stripped(platform::FileSystem& files, const fs::path& pdf_path) {
  return PreviewCopy(pdf_path, strip_auto_spots_for_preview(files, pdf_path), &files);
}

// `path_` goes on naming the copy until `reset` is called, which then only points it back to the
// source.
fs::path PreviewCopy::release() {
  owns_ = false;
  return path_;
}

// May be called repeatedly: the first call clears `owns_`, so later ones, the destructor's
// included, delete nothing.
void PreviewCopy::reset() {
  if (owns_) remove_quietly(*files_, path_);
  owns_ = false;
  path_ = source_;
}

}  // namespace tollmark::preview
