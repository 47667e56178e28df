#include "prep/autoprep/atomic_png.hpp"

#include <stdexcept>

#include "util/files.hpp"
#include "util/ids.hpp"

namespace tollmark::prep {

namespace {

void replace_with(const std::filesystem::path& output_path, const std::string& png) {
  if (output_path.has_parent_path()) std::filesystem::create_directories(output_path.parent_path());
  util::AtomicWriteOptions opts;
  opts.temp_suffix = "." + util::new_hex12() + ".tmp";
  const std::string err = util::atomic_write(output_path, png, opts);
  if (!err.empty()) throw std::runtime_error(err);
}

}  // namespace

void autoprep_atomic_save_png(const RgbaRaster& img, const std::filesystem::path& output_path) {
  replace_with(output_path, encode_png_rgba(img, 9));
}

void autoprep_atomic_copy_png(const std::filesystem::path& source, const std::filesystem::path& output_path) {
  const auto png = util::read_file(source);
  if (!png) throw std::runtime_error("cannot read " + source.string());
  replace_with(output_path, *png);
}

}  // namespace tollmark::prep
