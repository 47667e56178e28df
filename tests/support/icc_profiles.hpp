#pragma once
// Small ICC profiles made with Little CMS for tests: an sRGB display profile and CMYK profiles of a
// chosen device class (their colour tables are those of sRGB; only the header and the description
// matter to the code that judges them).
#include <string>

namespace tollmark::test {

std::string srgb_icc(const std::string& description = "Test sRGB");
// A profile whose header says CMYK of the device class `device_class` ('prtr' output, 'scnr' input).
std::string cmyk_icc(const std::string& description, unsigned device_class = 0x70727472 /* prtr */);

// A working CMYK output profile: CMYK to Lab and back through small colour tables (ink darkens
// lightness; neutral colours only).
std::string cmyk_output_icc(const std::string& description);

}  // namespace tollmark::test
