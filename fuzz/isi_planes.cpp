// The ripped-view decoder: any file whose header reads gives planes or an invalid-data refusal,
// never a read outside the file or an unbounded allocation; the embedded preview picture gives an
// image or nothing.
#include <system_error>

#include "fuzz_support.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"
#include "preview/ripped/plane_decoder.hpp"
#include "preview/ripped/print_simulation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const auto path = fuzz::input_file(data, size, "view.isi");
  const auto& profile = isi::machine_profiles().front();
  auto header = isi::parse_isi_header(*platform::local_file_system(), path, profile);
  if (!header) return 0;
  const auto planes = header->colormap.empty() ? profile.binary_order : header->colormap;
  preview::RasterFacts facts{header->hdots, header->vdots, header->hdpi, header->vdpi, header->preview_size,
                             header->compression};
  try {
    auto decoded = preview::decode_planes(*platform::local_file_system(), path, facts, planes, 40);
    if (!decoded.images.empty()) (void)preview::composite(decoded.images);
  } catch (const preview::InvalidIsiData&) {
  } catch (const std::system_error&) {
  }
  (void)preview::embedded_preview(*platform::local_file_system(), path, header->preview_size);
  return 0;
}
