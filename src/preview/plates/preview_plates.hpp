#pragma once
// Spot plates in previews. A prepared PDF carries its white, varnish and primer plates as extra
// content streams; on screen they show in their alternate colours and cover the artwork. Previews
// either switch the plates off as layers (when they sit in groups named White, Primer, Clear or
// Varnish) or look at a temporary copy from which every plate-drawing content stream is removed.
//
// No shared state: any number of calls may run at once. The input file is never changed.
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "platform/file_system.hpp"

class QPDF;
class QPDFObjectHandle;

namespace tollmark::preview {

// The layer names that make a document's plates switchable (compared exactly, case included).
inline constexpr std::string_view TOGGLEABLE_PLATE_LAYERS[] = {"White", "Primer", "Clear", "Varnish"};

// Prefix and suffix of the temporary copies, made in the system's temporary folder.
inline constexpr std::string_view STRIPPED_COPY_PREFIX = "tmpreview_";
inline constexpr std::string_view STRIPPED_COPY_SUFFIX = ".pdf";

// The document's optional-content properties are malformed.
class PlateLayerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A copy of the document without the content streams that draw spot plates. Returns `pdf_path`
// itself when nothing was removed or anything failed (never throws); otherwise the path of a new
// temporary file that the caller owns and deletes. A stream that cannot be decoded stays; a page
// that loses every stream gets one stream "q Q". Resources and layers stay as they were. The copy's
// name is claimed and its bytes written through `files` (a copy that cannot be written whole is
// removed, and `pdf_path` returned).
std::filesystem::path strip_auto_spots_for_preview(platform::FileSystem& files, const std::filesystem::path& pdf_path);

// True when the document lists an optional-content group named White, Primer, Clear or Varnish.
// False for a file that cannot be opened; throws PlateLayerError for malformed /OCProperties.
bool pdf_has_toggleable_auto_spot_ocgs(const std::filesystem::path& pdf_path);

// The same test on a document already open.
bool has_toggleable_auto_spot_ocgs(QPDF& pdf);

// Removes the plate-drawing content streams of one page of an open document, by the rules of
// strip_auto_spots_for_preview; true when any went.
bool strip_auto_spot_streams(QPDF& pdf, QPDFObjectHandle page);

// A PDF to look at, deleting the temporary copy it may own when it goes: holding the result of
// strip_auto_spots_for_preview in one of these makes the copy go on every path, errors included.
class PreviewCopy {
 public:
  PreviewCopy() = default;
  PreviewCopy(std::filesystem::path source, std::filesystem::path path, platform::FileSystem* files = nullptr);
  ~PreviewCopy();
  PreviewCopy(PreviewCopy&& other) noexcept;
  PreviewCopy& operator=(PreviewCopy&& other) noexcept;
  PreviewCopy(const PreviewCopy&) = delete;
  PreviewCopy& operator=(const PreviewCopy&) = delete;

  // The source with its plate streams removed (or the source itself).
  static PreviewCopy stripped(platform::FileSystem& files, const std::filesystem::path& pdf_path);

  const std::filesystem::path& path() const { return path_; }
  bool is_copy() const { return owns_; }
  // Gives up ownership of the copy (the caller deletes it); returns its path.
  std::filesystem::path release();
  // Deletes the copy now, ignoring a failure; the object then names the source.
  void reset();

 private:
  std::filesystem::path source_;
  std::filesystem::path path_;
  platform::FileSystem* files_ = nullptr;  // what made the copy, and removes it
  bool owns_ = false;
};

}  // namespace tollmark::preview
