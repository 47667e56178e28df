#include "prep/autoprep/atomic_png.hpp"

#include <stdexcept>

#include "util/files.hpp"
#include "util/ids.hpp"

namespace tollmark::prep {

void autoprep_atomic_save_png(const RgbaRaster& img, const std::filesystem::path& output_path) {
  if (output_path.has_parent_path()) std::filesystem::create_directories(output_path.parent_path());
  const std::string png = encode_png_rgba(img, 9);
  util::AtomicWriteOptions opts;
  opts.temp_suffix = "." + util::new_hex12() + ".tmp";
  const std::string err = util::atomic_write(output_path, png, opts);
  if (!err.empty()) throw std::runtime_error(err);
}

}  // namespace tollmark::prep
