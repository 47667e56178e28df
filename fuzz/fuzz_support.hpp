#pragma once
// What the fuzz targets share: a scratch folder of this process, and a file in it holding one
// input, for readers that take a path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tollmark::fuzz {

// A folder of this process under the system's temporary folder, removed at exit.
const std::filesystem::path& scratch_dir();

// Writes the input to `name` in the scratch folder and returns its path.
std::filesystem::path input_file(const uint8_t* data, size_t size, std::string_view name);

// Stops the run (a finding) when `ok` is false, printing what was expected.
void require(bool ok, const char* what);

}  // namespace tollmark::fuzz
