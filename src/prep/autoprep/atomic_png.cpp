/*
 * Both entry points bring a complete PNG into memory before handing it to replace_with, so a
 * failure to encode or read throws before the target is touched.
 */
#include "prep/autoprep/atomic_png.hpp"

#include <stdexcept>

#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"

namespace tollmark::prep {

namespace {

// A bare file name has no parent path, so there is no folder to make for it.
void replace_with(platform::FileSystem& files, const std::filesystem::path& output_path, const std::string& png) {
  if (output_path.has_parent_path()) platform::throw_if_failed(platform::make_folders(files, output_path.parent_path()));
  const platform::WriteError err = platform::write_file_atomic(files, output_path, png);
  platform::throw_if_failed(err);
}

}  // namespace

void autoprep_atomic_save_png(platform::FileSystem& files, const RgbaRaster& img, const std::filesystem::path& output_path) {
  replace_with(files, output_path, encode_png_rgba(img, 9));
}

void autoprep_atomic_copy_png(platform::FileSystem& files, const std::filesystem::path& source, const std::filesystem::path& output_path) {
  std::string png;
  // An error code tests true when it holds an error; the exception then names the source, not the
  // target.
  if (const std::error_code ec = platform::read_whole_file(files, source, png))
    throw std::filesystem::filesystem_error("cannot read", source, ec);
  replace_with(files, output_path, png);
}

}  // namespace tollmark::prep
