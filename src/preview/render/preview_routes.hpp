#pragma once
// GET /api/preview (a page at a height bucket or as a thumbnail) and GET /api/preview/detail (one
// region of a page at a zoom height), both JPEG with weak entity tags, failures as short texts.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/router.hpp"
#include "preview/render/detail_geometry.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

// Which files the preview routes may open; the app wires in the art-folder guard.
struct PreviewPathGuard {
  // The real path of the file (links followed) when it lies inside the art folders, else
  // nullopt. The routes open that path, and it is the file's identity in every cache.
  std::function<std::optional<std::string>(std::string_view)> resolve;
};

void register_render_handlers(core::App& app, core::HandlerMap& handlers, PreviewPathGuard guard);

// One detail image: (JPEG, "cache" | "render"), or (nullopt, "empty") when the region lies off
// the page. Failures throw; the prepared source's temporary copy goes on every path.
std::pair<std::optional<std::string>, std::string> render_preview_detail(core::App& app, const std::string& pdf_path,
                                                                         int page_num, const std::set<std::string>& hide,
                                                                         const std::string& hide_mode, int height,
                                                                         const DetailRect& rect);

// The page's native raster height (of its proxy once one is built), remembered per file version,
// page and source; nullopt when unknown.
std::optional<int> preview_detail_native_height(core::App& app, const std::string& pdf_path, int page_num);

}  // namespace tollmark::preview
