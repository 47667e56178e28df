#include "util/image_library.hpp"

#include <vips/vips.h>

#include <mutex>
#include <stdexcept>

namespace tollmark::util {

void start_image_library() {
  // One start per process: the library itself is process-wide.
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = VIPS_INIT("tollmark") == 0; });
  if (!started) throw std::runtime_error("the image library could not start");
}

}  // namespace tollmark::util
