// The RIP's print-mode settings XML and ICC files: any bytes give a profile name, facts or none,
// never a crash.
#include "designer/colour/printer_profile.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  static const auto mode_dir = fuzz::scratch_dir() / "mode";
  static const bool made = std::filesystem::create_directories(mode_dir);
  (void)made;
  (void)fuzz::input_file(data, size, "mode/.Settings.xml");
  (void)designer::color_mode_icc_name(*platform::local_file_system(), mode_dir);
  const auto icc = fuzz::input_file(data, size, "profile.Icc");
  (void)designer::designer_icc_facts(*platform::local_file_system(), icc);
  return 0;
}
