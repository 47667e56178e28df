#pragma once
// The ripped-file (ISI) format and its header reader.
//
// Layout (offsets from the start of the file, numbers little-endian):
//   0 ..            the header: UTF-8 XML, root element `header`, ending with "</header>" before 24576
//   24576 ..        the preview: a complete BMP file of `previewsize` bytes
//   B = 24576 + previewsize .. end: the raster, `vdots` rows of all planes, each plane row
//                   (2 x hdots + 7) / 8 bytes of 2-bit drop levels (first dot in the high bits).
//   Compression "NONE" (any case): rows lie uncompressed from B, no row table.
//   Anything else: PackBits. A table of `vdots` 8-byte entries starts at B; the first four bytes of
//   entry i are the offset at which row i ends; row 0 starts right after the table.
//
// parse_isi_header is safe from any thread; it reads at most the first 51200 bytes of the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "isi/ink_profiles.hpp"
#include "util/json.hpp"

namespace tollmark::settings {
class Settings;
}

namespace tollmark::platform {
class FileSystem;
class ReadableFile;
}

namespace tollmark::isi {

namespace fs = std::filesystem;

constexpr uint64_t ISI_PREVIEW_OFFSET = 24576;    // where the preview starts
constexpr size_t ISI_HEADER_READ_BYTES = 51200;   // the most of a file the header reader reads
constexpr uint64_t ISI_ROW_ENTRY_BYTES = 8;       // one row-table entry
constexpr const char* ISI_UNCOMPRESSED = "NONE";  // compression value of an uncompressed raster

// The facts of one ripped file's header.
struct IsiHeader {
  std::string filename;     // last component of the path read
  std::string image_name;
  std::string version;
  int64_t hdots = 0;        // dots across
  int64_t vdots = 0;        // rows down
  double hdpi = 0.0;        // rounded to 4 decimals
  double vdpi = 0.0;
  double width_in = 0.0;    // 4 decimals
  double height_in = 0.0;
  double width_mm = 0.0;    // 2 decimals
  double height_mm = 0.0;
  std::string resolution;   // "360x720"
  std::string compression;
  std::string media_name;
  double media_width = 0.0;
  double media_height = 0.0;
  int64_t hcopies = 1;
  int64_t vcopies = 1;
  double hbleed = 0.0;
  double vbleed = 0.0;
  Json ink_usage_ml = Json::object();    // channel -> ml, then "total"; empty without the section
  Json max_drop_sizes = Json::object();  // channel -> highest drop level; empty without the section
  int64_t preview_size = 0;
  std::vector<std::string> colormap;     // plane names mapped to channel keys, file order

  bool uncompressed() const;
  // The record with its 24 keys in the order above.
  Json to_json() const;
};

// Reads the header of the ripped file through `files` (the App's). nullopt when the first 51200 bytes hold no "</header>"
// (nothing logged), or when the file cannot be read or the header is malformed (a warning
// "Failed to parse ISI file <path>: <error>" is logged). Channels are read for the profile's
// channels plus the ink channels the colour map adds.
std::optional<IsiHeader> parse_isi_header(platform::FileSystem& files, const fs::path& path, const MachineProfile& profile);
std::optional<IsiHeader> parse_isi_header(platform::FileSystem& files, const fs::path& path,
                                          const settings::Settings& settings);
// The same from a file the caller opened already (`path` names it in the warning and the record).
std::optional<IsiHeader> parse_isi_header(platform::ReadableFile& file, const fs::path& path, const MachineProfile& profile);

}  // namespace tollmark::isi
