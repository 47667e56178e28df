#pragma once
// Ready-made masks (layer key -> 8-bit mask, built elsewhere for a whole page) attached to every
// page of a PDF as spot plates, through the outside engine when one is installed and by our own
// plate code otherwise; and the engine's check of an exported file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "prep/gray_image.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// Our own path: each non-empty mask as a separation image on every page, stretched over the page's
// media box; the file is rewritten only when some mask has ink, and unchanged when anything fails.
void lab_apply_auto_layer_masks(platform::FileSystem& files, const std::filesystem::path& pdf_path, const std::map<std::string, GrayImage>& masks);

// A layer's mask made band by band: its size, its samples as one zlib stream (rows from the top)
// and whether any sample has ink.
struct DeflatedMask {
  int width = 0, height = 0;
  std::string deflated;
  bool inked = false;
};

// Our own path for masks made band by band (layer key -> mask): as lab_apply_auto_layer_masks.
void lab_apply_deflated_layer_masks(platform::FileSystem& files, const std::filesystem::path& pdf_path,
                                    const std::map<std::string, DeflatedMask>& masks);

// The engine's attach answer ({route, plates}), or nullopt when our own path attached the plates
// or no mask had ink.
std::optional<Json> engine_apply_auto_layer_masks(core::App& app, const std::filesystem::path& pdf_path,
                                                  const std::map<std::string, GrayImage>& masks);

// {passed, findings}, or {passed: null, error} when the check cannot run.
Json engine_verify_prepped(core::App& app, const std::filesystem::path& pdf_path);

// A one-page PDF of width_in x height_in inches with the PNG or JPEG fitted and centred, its
// transparency kept as a soft mask.
bool lab_image_to_pdf(platform::FileSystem& files, const std::filesystem::path& image_path, const std::filesystem::path& output_pdf,
                      double width_in, double height_in);

}  // namespace tollmark::prep
