#include <vips/vips8>

#include "app/main_sequence.hpp"

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  return tollmark::app::run_main(argc, argv);
}
