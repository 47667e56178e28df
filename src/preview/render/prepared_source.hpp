#pragma once
// What the rasteriser opens for one page preview: the page's built proxy or the file itself, with
// the spot plates our prepared files carry stripped (unless they are switchable layers), the
// asked-for inks or layers hidden, cut to that one page and held in memory. Never rasterises and
// never takes the render lock; any number of calls may run at once.
//
// The ink-channel views use it too: prepared_preview_source() is the one entry.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "preview/plates/preview_plates.hpp"

namespace tollmark::preview {

// How `hide` names are applied.
inline constexpr const char* HIDE_MODE_INK = "ink";  // spot inks found by the visibility walker
inline constexpr const char* HIDE_MODE_OCG = "ocg";  // optional-content groups (layers)
// Any other mode text hides Separation colorants by name ("separation" from the front end).

struct PreparedSource {
  // The PDF to open: in memory when `pdf_bytes` is set, else the file `render_path`.
  std::optional<std::string> pdf_bytes;
  std::filesystem::path render_path;
  int render_page = 0;
  // The file the page was read from: the proxy PDF or the requested file itself.
  std::filesystem::path source_path;
  // The stripped temporary copy, deleted when this record goes (every path, errors included).
  PreviewCopy temp;

  bool from_proxy(const std::filesystem::path& pdf_path) const { return source_path != pdf_path; }
};

// Looks up a built proxy of (pdf_path, page) without building one: (path, page) to read from.
using ProxyLookup = std::function<std::pair<std::filesystem::path, int>(const std::filesystem::path&, int)>;

// The prepared source of one page. `proxy` may be empty (no proxies). A file that cannot be opened
// for editing is answered as a path with nothing hidden; ink-hiding failures are logged and the
// page renders as far as it got; other editing failures are thrown.
PreparedSource prepared_preview_source(const std::filesystem::path& pdf_path, int page_num,
                                       const std::set<std::string>& hide_set, const std::string& hide_mode,
                                       const ProxyLookup& proxy = {});

// Comma-separated names, trimmed, empty ones dropped: a `hide` text as the set it names.
std::set<std::string> parse_hide_names(std::string_view text);

// The white of a Separation's alternate space, as the tint transform's /C0 and /C1 hide it with:
// DeviceCMYK 0 0 0 0, DeviceGray 1, DeviceRGB 1 1 1, Lab 100 0 0; anything else 1 1 1.
std::vector<double> alternate_white(const std::string& alternate_space);

}  // namespace tollmark::preview
