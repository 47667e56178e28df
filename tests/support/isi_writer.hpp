#pragma once
// Writes ripped (ISI) files for tests, in the exact on-disk layout the program reads: the XML
// header padded to the preview offset, a BMP preview, then the raster as PackBits rows behind
// their row table, or uncompressed rows when the compression is "NONE".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tollmark::test {

struct IsiSpec {
  int64_t hdots = 8;
  int64_t vdots = 4;
  double hdpi = 360;
  double vdpi = 720;
  std::string compression = "PackBits";  // "NONE" writes uncompressed rows without a table
  std::string image_name = "artwork";
  std::string media_name = "Glossy";
  // Colour-map names (header element colormap/color); empty: no colour map.
  std::vector<std::string> colormap;
  // Number of planes in each row; 0: the colour map's length, else 8 (the Zond order).
  size_t planes = 0;
  // Header tag -> text of InkUsageInMilliliters; "Total" is a tag like any other.
  std::vector<std::pair<std::string, std::string>> ink_ml;
  // Header tag -> text of MaxDropSize; empty: no section.
  std::vector<std::pair<std::string, std::string>> max_drops;
  bool ink_section = true;   // write InkUsageInMilliliters even when ink_ml is empty
  std::string extra_xml;     // more elements inside <header>
  int preview_width = 4;
  int preview_height = 2;
  // Drop level (0 to 3) of a dot; all zero when unset.
  std::function<int(size_t plane, int64_t row, int64_t col)> level;
  // Packed plane rows instead of `level`: row bytes of one plane, (2 x hdots + 7) / 8 long.
  std::function<std::string(size_t plane, int64_t row)> plane_row;

  size_t plane_count() const { return planes ? planes : (colormap.empty() ? 8 : colormap.size()); }
};

// The header XML text (up to and including "</header>").
std::string isi_header_xml(const IsiSpec& spec);
// A complete 24-bit BMP file of the given size.
std::string bmp_preview(int width, int height);
// PackBits encoding of one decoded row.
std::string packbits_encode(std::string_view row);
// One plane row packed from drop levels.
std::string pack_levels(const std::vector<int>& levels);

// A spec whose raster is a PDF page rendered at `dpi` and split per ink in the Zond plane order
// (black, cyan, magenta, yellow from the colours; white under every painted dot; clear, primer and
// spot4 empty), each ink's strength quantised to drop levels 0 to 3. Holds `render_lock` while
// rendering. Throws when the PDF cannot be rendered.
IsiSpec isi_spec_from_pdf(const std::filesystem::path& pdf, int page_index, double dpi,
                          std::recursive_mutex& render_lock);

// Writes the whole file, streaming rows (memory bounded by one row). Returns the file's length.
uint64_t write_isi(const std::filesystem::path& path, const IsiSpec& spec);

}  // namespace tollmark::test
