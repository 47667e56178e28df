#pragma once
// The print PDF compiler: a checked print document becomes one page of the design's size on which
// every layer is a form drawn at each position where it shows across the wrap seam, with its blend,
// opacity and overprint, and the white, varnish and primer plates are spot separations ("Spot 1"
// to "Spot 3"), each in its own optional-content group, from vector outlines or from the layers'
// coverage at the device resolution. Keeps no state between calls and writes no file.
#include <optional>
#include <string>

#include "designer/compiler/device_dpi.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/print_doc/print_json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// The bytes of the PDF (streams compressed). `assets` is needed by raster, pdf and plate layers;
// `device_dpi` defaults to (720, 720). `app` gives the rasteriser and its render lock for plates
// made from placed PDFs (may be null otherwise). Faults of the document throw DesignerPrintError
// naming the field; failures to read files or of the PDF library pass out unchanged.
std::string designer_compile_pdf(core::App* app, const PrintValue& doc, const DesignerDocAssets* assets = nullptr,
                                 std::optional<DeviceDpi> device_dpi = std::nullopt);

}  // namespace tollmark::designer
