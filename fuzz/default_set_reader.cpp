// The reader of the RIP's Default.Set files: any text gives entries, never crashes.
#include "fuzz_support.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/onyx_presets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  static const auto info_dir = fuzz::scratch_dir() / "Info";
  static const bool made = std::filesystem::create_directories(info_dir);
  (void)made;
  const auto path = fuzz::input_file(data, size, "Info/Default.Set");
  (void)rip::parse_default_set(*platform::local_file_system(), path);
  (void)rip::resolve_resolution_from_config(*platform::local_file_system(), info_dir);
  return 0;
}
