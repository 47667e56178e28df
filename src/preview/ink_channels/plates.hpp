#pragma once
// Plate documents: from one page of a PDF, single-page PDFs held in memory, one showing the page
// with its white, varnish and primer inks made to paint nothing ("cmyk", drawn on a transparent
// ground), and one per special channel that shows only that channel's inks, recoloured so that a
// rasteriser draws full ink black and no ink white. Then the rendered pictures as plate images:
// colour with alpha for "cmyk", an 8-bit coverage mask (255 = full ink) for a channel.
//
// Every document is a fresh open of the file; the file is never written. No shared state.
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "preview/rasteriser.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/spot_inks/walker.hpp"

namespace tollmark::preview::ink_channels {

// The special channels that get plates, in the order their documents are made.
inline constexpr std::array<const char*, 3> CHANNELS = {"primer", "white", "varnish"};

struct PlateDocument {
  std::string name;       // "cmyk" or a channel
  std::string pdf_bytes;  // a PDF of exactly one page
  bool transparent = false;
};

// Channel type -> ink names of that type on the page.
using ChannelInks = std::map<std::string, std::vector<std::string>>;

// Leaves only the inks outside `hidden` painting, and never process or device colour.
class PlateWalker : public spot_inks::Walker {
 public:
  PlateWalker(QPDF& pdf, const std::vector<std::string>& hidden_inks, bool rewrite);
  spot_inks::Verdict verdict(const spot_inks::SpacePtr& sp, const std::vector<double>* values = nullptr) override;
};

// The plate documents of page `page_index` (valid in the file): "cmyk" first, then the channels of
// CHANNELS that have inks in `channels`. Throws what reading or writing the file throws.
std::vector<PlateDocument> plate_documents(const std::filesystem::path& pdf_path, int page_index,
                                           const std::vector<std::string>& page_inks, const ChannelInks& channels);

// A plate image from a rendered picture: "cmyk" as RGBA (opaque when the picture has no alpha),
// any other name as grey inverted (coverage).
Image plate_from_render(const std::string& name, const Bitmap& picture);

}  // namespace tollmark::preview::ink_channels
