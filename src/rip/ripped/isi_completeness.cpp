/*
 * Judges a ripped file in stages: its size, its header, the row layout worked out from that
 * header, the stored row offsets, and last whether another process is writing to it. The first
 * stage that fails gives the reason, so later stages can build on what earlier ones proved. The
 * size taken at the start stays the yardstick throughout, even if the file grows meanwhile.
 */
#include "rip/ripped/isi_completeness.hpp"

#include <memory>

#include "isi/isi_header.hpp"
#include "isi/isi_raster.hpp"
#include "platform/system.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

// Compares only the opening words, so a reason with a system error appended still counts as held.
bool is_held_reason(std::string_view reason) {
  return reason.substr(0, ISI_HELD_OPEN.size()) == ISI_HELD_OPEN ||
         reason.substr(0, ISI_CANNOT_OPEN.size()) == ISI_CANNOT_OPEN;
}

bool open_for_writing_elsewhere(const fs::path& path) {
  try {
    return platform::file_held_open(path);
  } catch (...) {
    return false;  // the probe never fails the check
  }
}

std::optional<std::string> isi_incomplete_reason(platform::FileSystem& files, const fs::path& path, const isi::MachineProfile& profile,
                                                 const platform::FileStatus* looked) {
  platform::FileStatus st;
  if (looked) {
    st = *looked;
  } else if (const std::error_code ec = files.status(path, st)) {
    return std::string(ISI_CANNOT_OPEN) + " (" + ec.message() + ")";
  }
  const uint64_t size = st.size;
  std::unique_ptr<platform::ReadableFile> opened;
  if (const std::error_code ec = files.open_for_reading(path, opened)) return std::string(ISI_CANNOT_OPEN) + " (" + ec.message() + ")";

  const auto header = isi::parse_isi_header(*opened, path, profile);
  if (!header) return std::string("the header is not written yet");

  if (header->vdots > 0) {
    // Planes do not matter for the table; they do for the length of uncompressed rows.
    const size_t planes = header->colormap.empty() ? profile.binary_order.size() : header->colormap.size();
    const isi::RasterLayout layout =
        isi::raster_layout(header->hdots, header->vdots, header->preview_size, planes, header->uncompressed());
    if (layout.uncompressed) {
      const uint64_t expected = layout.uncompressed_size();
      if (expected > size)
        return "the rows are not written yet (" + std::to_string(size) + " of " + std::to_string(expected) + " bytes)";
    } else {
      // Must come before the reads below: the last entry ends at table_end, so a shorter file does
      // not hold it yet.
      if (layout.table_end() > size) return std::string("the row table is not written yet");
      // Read as far as the length judged here: the rows are checked against that length.
      isi::WindowedFile file(std::move(opened), size, 64);
      const auto first = file.u32(layout.raster_start);
      const auto last = file.u32(layout.table_end() - isi::ISI_ROW_ENTRY_BYTES);
      if (!first || !last)
        return "cannot read it (" + (file.error().empty() ? std::string("short read") : file.error()) + ")";
      if (*first == 0 || *last == 0 || *last < *first) return std::string("the row table is not written yet");
      // With a size of 1000, a last offset of 1200 gives "1000 of 1200 bytes"; a last offset of
      // exactly 1000 passes.
      if (*last > size)
        return "the rows are not written yet (" + std::to_string(size) + " of " + std::to_string(*last) + " bytes)";
    }
  }
  // Asked last, so a file both short and held open reports its missing rows, which is_held_reason
  // does not count as held.
  if (open_for_writing_elsewhere(path)) return std::string(ISI_HELD_OPEN);
  return std::nullopt;
}

}  // namespace tollmark::rip
