// Writes the seed store's ready-ripped service files (purge, nozzle check, alignment) at 1 to 5 in
// high into the folder given, for the ink set CMYKWVP. They stand in for the maker's files until
// those ship; the content is fixed, so every build writes the same bytes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/isi_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-seeds <folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "make-seeds: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  const struct {
    const char* prefix;
    const char* image;
  } kinds[] = {{"Purge", "purge"}, {"NozzleCheck", "nozzle check"}, {"Alignment", "alignment"}};
  for (const auto& kind : kinds) {
    for (int inches = 1; inches <= 5; ++inches) {
      tollmark::test::IsiSpec spec;
      spec.hdots = 64;
      spec.vdpi = 720;
      spec.hdpi = 360;
      spec.vdots = static_cast<int64_t>(inches) * 720;
      spec.image_name = std::string(kind.image) + " " + std::to_string(inches) + " in";
      spec.media_name = "CMYKWVP";
      const fs::path file = folder / (std::string(kind.prefix) + "_" + std::to_string(inches) + "in.isi");
      try {
        tollmark::test::write_isi(file, spec);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "make-seeds: %s: %s\n", file.c_str(), e.what());
        return 1;
      }
    }
  }
  return 0;
}
