#pragma once
// Which printer names are acceptable: shown to sibling PCs, stored on job rows and filtered by in
// the job lists. (The name this PC shows is printer_display_name in isi/isi_naming.hpp.)
// Stateless; safe from any thread.
#include <cstddef>
#include <string_view>

namespace tollmark::isi {

constexpr size_t PRINTER_NAME_MAX = 40;  // code points

// 1 to PRINTER_NAME_MAX code points, each a letter, a number (any numeric character), a blank,
// "-", "_" or ".". The name is not stripped: callers strip blanks first. Invalid UTF-8 fails.
bool printer_name_ok(std::string_view name);

}  // namespace tollmark::isi
