// Writes the ISI seeds of the fuzz run with the test suite's ISI writer: a few layouts (PackBits
// and uncompressed, with and without a colour map and ink sections).
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/isi_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  using tollmark::test::IsiSpec;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  auto levels = [](size_t plane, int64_t row, int64_t col) { return static_cast<int>((plane + row + col) % 4); };

  IsiSpec packbits;
  packbits.ink_ml = {{"Cyan", "0.5"}, {"Black", "1.25"}, {"Total", "1.75"}};
  packbits.max_drops = {{"Cyan", "3"}, {"Black", "2"}};
  packbits.level = levels;

  IsiSpec plain = packbits;
  plain.compression = "NONE";

  IsiSpec mapped;
  mapped.hdots = 5;
  mapped.vdots = 3;
  mapped.colormap = {"Cyan", "Magenta", "Yellow", "Black", "White"};
  mapped.ink_section = false;
  mapped.level = levels;

  IsiSpec empty;
  empty.hdots = 0;
  empty.vdots = 0;

  const std::pair<const char*, const IsiSpec*> seeds[] = {
      {"packbits.isi", &packbits}, {"uncompressed.isi", &plain}, {"colormap.isi", &mapped}, {"empty.isi", &empty}};
  for (const auto& [name, spec] : seeds) tollmark::test::write_isi(dir / name, *spec);
  return 0;
}
