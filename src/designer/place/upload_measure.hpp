#pragma once
// Measuring a finished upload before it is accepted: the pages of a PDF (through the rasteriser,
// under the render lock) or the pixels and resolution of an image (its header only).
#include <filesystem>
#include <optional>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// {"pages": n}; nullopt when the rasteriser is missing or the file does not open as a PDF.
std::optional<Json> measure_pdf_upload(core::App& app, const std::filesystem::path& path);
// {"pixels": [w, h], "ppi": number or null}; nullopt when the file does not open as an image.
std::optional<Json> measure_image_upload(platform::FileSystem& files, const std::filesystem::path& path);

}  // namespace tollmark::designer
