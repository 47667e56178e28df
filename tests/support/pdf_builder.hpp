#pragma once
// Real PDFs for tests, built with QPDF: pages with any boxes and rotation, boxes inherited from the
// page tree, content streams, spot colours (Separation spaces with RGB, CMYK or Gray alternates),
// optional content (layers off by default or hidden in print), form XObjects and large images.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tollmark::test {

using Rect = std::array<double, 4>;  // x0 y0 x1 y1 as stored

struct SpotDef {
  std::string resource = "/CS0";           // name in the page's /ColorSpace resources
  std::string ink = "White";               // colorant name
  std::array<double, 3> alternate{1, 1, 1};  // RGB of the alternate at full tint (white: invisible)
  // Another alternate space: "DeviceCMYK" or "DeviceGray" with its components at full tint in
  // `alternate_components` (then `alternate` is not used). /C0 is the space's white.
  std::string alternate_space = "DeviceRGB";
  std::vector<double> alternate_components{};
};

struct ImageDef {
  std::string resource = "/Im0";
  int width_px = 64;
  int height_px = 64;
  int components = 1;       // 1: DeviceGray, 3: DeviceRGB, 4: DeviceCMYK
  bool soft_mask = false;   // with an /SMask of the same size (a gradient)
};

// A form XObject drawn with `resource Do`; it shares the page's resources.
struct FormDef {
  std::string resource = "/Fm0";
  std::string content;
  Rect bbox{0, 0, 612, 792};
};

struct PageDef {
  std::optional<Rect> media = Rect{0, 0, 612, 792};  // nullopt: none of its own
  std::optional<Rect> crop, trim, bleed, art;
  std::optional<double> rotate;
  std::string content;                     // content stream text; empty: no /Contents
  std::vector<SpotDef> spots;
  std::vector<int> layers;                 // indexes of the document's layers usable as /OC<i>
  std::optional<ImageDef> image;
  bool no_resources = false;               // leave /Resources out of the page dictionary
  std::vector<std::string> more_contents{};  // further content streams: /Contents becomes an array
  std::vector<ImageDef> more_images{};       // further image XObjects
  std::vector<FormDef> forms{};
};

struct LayerDef {
  std::string name = "Layer";
  bool off = true;           // off in the default configuration
  bool print_off = false;    // hidden in print by its /Usage
  bool view_on = false;      // shown on screen by its /Usage (/View /ViewState /ON)
};

struct DocDef {
  std::vector<PageDef> pages;
  std::optional<Rect> parent_media;  // /MediaBox on the root of the page tree
  std::optional<Rect> parent_crop;   // /CropBox on the root of the page tree
  std::optional<double> parent_rotate;
  std::vector<LayerDef> layers;
};

// Writes the document; throws on failure.
void build_pdf(const DocDef& doc, const std::filesystem::path& path);

// Convenience: a one-page document.
std::filesystem::path one_page_pdf(const std::filesystem::path& path, PageDef page = {});
// `count` identical pages.
std::filesystem::path pages_pdf(const std::filesystem::path& path, int count, PageDef page = {});

// Content stream pieces.
std::string fill_rect_gray(double x, double y, double w, double h, double gray = 0.0);
std::string fill_rect_spot(const std::string& resource, double x, double y, double w, double h, double tint = 1.0);
std::string in_layer(int layer, const std::string& content);  // wrapped in /OC /OC<i> BDC ... EMC
std::string draw_image(const std::string& resource, double x, double y, double w, double h);

// The page's /Contents decoded and joined (for assertions on streams).
std::string page_content_text(const std::filesystem::path& pdf, int page_index = 0);

}  // namespace tollmark::test
