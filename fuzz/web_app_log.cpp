// The scan of the browser's web-app database logs for installed apps' start URLs, and the origin
// rule over what it finds. The first byte picks a read block size: the entries found block by block
// are exactly those found in one piece; every id is an app id, every URL strict UTF-8.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "setup/app_window/app_origin.hpp"
#include "setup/app_window/app_record.hpp"
#include "util/utf8.hpp"

namespace {

// The input's bytes as a file.
class BytesFile : public tollmark::platform::ReadableFile {
 public:
  explicit BytesFile(const std::string& bytes) : bytes_(bytes) {}
  std::error_code read(char* data, size_t size, uint64_t offset, size_t& done) override {
    done = offset >= bytes_.size() ? 0 : std::min<size_t>(size, bytes_.size() - offset);
    if (done) std::memcpy(data, bytes_.data() + offset, done);
    return {};
  }

 private:
  const std::string& bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  if (size == 0) return 0;
  const size_t block = 1 + data[0] % 97;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::pair<std::string, std::string>> whole, blocks;
  BytesFile a(bytes), b(bytes);
  setup::scan_web_app_log(a, bytes.size() + 1, whole);
  setup::scan_web_app_log(b, block, blocks);
  fuzz::require(whole == blocks, "reading in blocks finds what one read finds");
  for (const auto& [id, url] : whole) {
    fuzz::require(setup::is_app_id(id), "an entry's id is an app id");
    fuzz::require(util::is_strict_utf8(url), "a start URL is UTF-8");
    try {
      auto origin = setup::app_origin(url);
      fuzz::require(origin.find("://") != std::string::npos, "an origin has a scheme");
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}
