#pragma once
// One page of a PDF drawn upright (the pages' /Rotate ignored) without the program's private data:
// the job thumbnail and the reference image that ripped views are oriented against.
#include <filesystem>
#include <string>

#include "preview/render/image_codec.hpp"

class QPDF;

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

// The bytes of a PDF holding only page `page_index` of `pdf` (the first when out of range), every
// page's /Rotate removed and the program's private data dropped, streams uncompressed. `pdf` itself
// is cut down to that page. Throws on a PDF without pages.
std::string single_page_bytes(QPDF& pdf, int page_index);

// Renders page `page_index` (the first page when it is out of range) at `height_px` pixels high,
// RGB. Holds the App's render lock only while rendering. Throws when the file cannot be read or has
// no pages.
Image render_page_upright(core::App& app, const std::filesystem::path& pdf_path, int page_index, double height_px);

}  // namespace tollmark::preview
