// An uploaded PDF as the upload route treats it: the first check, then the preparation for the
// RIP (page boxes, splits, alignment dots). Any file is prepared or refused with an error, never
// crashes.
#include <exception>
#include <filesystem>
#include <mutex>

#include "fuzz_support.hpp"
#include "rip/submit/pdf_check.hpp"
#include "rip/submit/pdf_split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  static std::recursive_mutex render_lock;
  const auto path = fuzz::input_file(data, size, "upload.pdf");
  const rip::PdfCheck check = rip::validate_pdf_file(*platform::local_file_system(), path);
  fuzz::require(check.ok != check.message.has_value(), "a refused file says why");
  if (!check.ok) return 0;
  const auto out = fuzz::scratch_dir() / "out";
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  std::filesystem::create_directories(out);
  rip::SplitOptions fast;
  fast.page_pause_s = 0;
  try {
    (void)rip::split_and_adjust_pdf(*platform::local_file_system(), path, out, "1247x900", "art__tm1234abcd.pdf", render_lock, fast);
  } catch (const std::exception&) {
    // A refusal with the reason, as the route reports it to the operator.
  }
  return 0;
}
