#pragma once
// The single-file road of the AutoPrep page: upload one PDF, PNG or JPEG as a source PDF with a
// screen preview, preview the white, primer or varnish layer as a tinted overlay, and prepare the
// file with its spot layers for download.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// Largest choke or spread honoured, in mask pixels; larger values are taken as this. Wider
// windows would only cost time: at 400 dpi this is 2.5 inches.
inline constexpr long long AUTOPREP_MAX_OFFSET_PX = 1000;

// POST multipart (file, width_in, height_in): {file_id, width_in, height_in, preview_w, preview_h, cmyk_b64}.
core::Response autoprep_upload(core::App& app, core::Request& req);
// POST {file_id, layer, mode, tint_pct, choke_px, spread_px}: {mask_b64}.
core::Response autoprep_mask(core::App& app, core::Request& req);
// POST {file_id, per-layer settings}: {download_url, size_bytes}.
core::Response autoprep_prep(core::App& app, core::Request& req);

}  // namespace tollmark::prep
