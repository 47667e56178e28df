// The ripped-file (ISI) header and raster reader: any file gives a header or nothing, and the
// raster of a header that reads is counted (or refused) without reading outside the file. (The
// completeness check is left out: for a whole file it looks through every process's open files,
// which would make each run a hundred times slower; its raster arithmetic is the same as here.)
#include "fuzz_support.hpp"
#include "isi/ink_correction.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const auto path = fuzz::input_file(data, size, "job.isi");
  for (const auto& profile : isi::machine_profiles()) {
    auto header = isi::parse_isi_header(*platform::local_file_system(), path, profile);
    if (!header) continue;
    (void)header->to_json();
    const auto raster = isi::raster_facts(path, *header);
    (void)isi::compute_corrected_ink(header->ink_usage_ml, header->max_drop_sizes, profile, &raster);
  }
  return 0;
}
