#include "prep/artboard/raster_edit_routes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/work_queue.hpp"
#include "core/write_refusal.hpp"
#include "platform/atomic_file.hpp"
#include "prep/artboard/artboard_store.hpp"
#include "prep/artboard/request_reading.hpp"
#include "prep/autoprep/lenient_body.hpp"
#include "prep/autoprep/atomic_png.hpp"
#include "prep/autoprep/background_removal.hpp"
#include "prep/autoprep/part_library.hpp"
#include "prep/autoprep/raster_sources.hpp"
#include "prep/leftover_files.hpp"
#include "prep/raster_io.hpp"
#include "prep/working_set.hpp"
#include "preview/rasteriser.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "web/request_origin.hpp"
#include "web/request_text.hpp"
#include "web/stored_share.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// One lock per element (by its file names), forgotten once nobody holds or waits on it.
core::KeyedLocks& element_locks() {
  static core::KeyedLocks locks;
  return locks;
}

core::Response failure(core::App& app, const core::Request& req, const char* key, const std::string& message) {
  return artboard_failure(app, req, key, message);
}

// A request value as text: text as it is, anything else as its JSON text.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The name without its extension (from the last dot of the last component; leading dots start none).
std::string stem_of(const std::string& name) {
  const std::string ext = lower_extension(name);
  return name.substr(0, name.size() - ext.size());
}

// At most `n` characters of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

Json array_or_empty(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_array() ? *it : Json::array();
}

struct Rasterized {
  double w_pt = 0, h_pt = 0;
};

// What the two pictures of a page `width` x `height` pixels and its thumbnail may take on disk at
// most: each picture its pixels uncompressed and what PNG adds (png_bytes_at_most), the thumbnail a
// stored thing's least.
uint64_t rasterized_bytes_at_most(uint64_t width, uint64_t height) {
  return 2 * png_bytes_at_most(width, height) + web::STORED_ITEM_MIN_BYTES;
}

// Renders the PDF's first page at `dpi` on transparency into `raw` (atomically), copies it to `png`
// and makes the thumbnail. A page whose bitmap would pass the raster limit is refused before any
// allocation; `before_write` is given what the new files may take at most before the page is
// rendered (it may refuse by throwing).
Rasterized rasterize_pdf_source(core::App& app, const fs::path& src_pdf, const ElementPaths& dst, int dpi,
                                const std::function<void(uint64_t)>& before_write) {
  Rasterized out;
  RgbaRaster img;
  {
    std::lock_guard lock(app.render_lock);
    auto doc = preview::open_raster_document(src_pdf);
    if (doc->page_count() < 1) throw std::runtime_error("the PDF has no pages");
    out.w_pt = doc->page_width(0);
    out.h_pt = doc->page_height(0);
    preview::RenderRequest request;
    request.scale = dpi / 72.0;
    request.transparent_ground = preview::RgbColour{0, 0, 0};
    auto box = doc->page_pixels(0, request.scale);
    check_raster_size(box.x1 - box.x0, box.y1 - box.y0);
    before_write(rasterized_bytes_at_most(static_cast<uint64_t>(box.x1 - box.x0), static_cast<uint64_t>(box.y1 - box.y0)));
    auto bmp = doc->render(0, request);
    if (bmp.channels != 4) throw std::runtime_error("the page did not render with transparency");
    img.width = bmp.width;
    img.height = bmp.height;
    img.px = std::move(bmp.pixels);
  }
  autoprep_atomic_save_png(app.files(), img, dst.raw);
  img = {};
  platform::throw_if_failed(platform::copy_file_atomic(app.files(), dst.raw, dst.png));
  artboard_make_thumb(app, dst.png, dst.thumb);
  return out;
}

// `path` with `tag` added to its stem: a name of its own beside it, of the same kind.
fs::path beside(const fs::path& path, const std::string& tag) {
  return path.parent_path() / (path.stem().string() + "_new_" + tag + path.extension().string());
}

// Gives an element a new placed picture (made by `write_picture` at the path it is given) and its
// thumbnail. Both are written beside the element's own and take their names only once both are
// there, so a write that fails leaves the element as it was. The new picture's natural size.
std::pair<double, double> replace_element_picture(core::App& app, const ElementPaths& paths,
                                                  const std::function<void(const fs::path&)>& write_picture) {
  const std::string tag = util::uuid4_hex().substr(0, 8);
  const fs::path png = beside(paths.png, tag), thumb = beside(paths.thumb, tag);
  try {
    write_picture(png);
    artboard_make_thumb(app, png, thumb);
    const auto size = artboard_natural_size_pts(app, png);
    platform::throw_if_failed(platform::rename_durably(app.files(), png, paths.png));
    platform::throw_if_failed(platform::rename_durably(app.files(), thumb, paths.thumb));
    return size;
  } catch (...) {
    remove_leftover(app.files(), png, "Element picture");
    remove_leftover(app.files(), thumb, "Element picture");
    throw;
  }
}

// What a new picture of an element drawn from `base`, and its thumbnail, may take at most (a
// base that is no picture: none; the edit fails on it).
uint64_t picture_bytes_at_most(const fs::path& base) {
  try {
    const auto [w, h] = image_size(base);
    const auto side = [](int v) { return static_cast<uint64_t>(std::max(v, 0)); };
    const auto thumb = [&](int v) { return std::min<uint64_t>(side(v), ARTBOARD_THUMB_MAX_PX); };
    return png_bytes_at_most(side(w), side(h)) + png_bytes_at_most(thumb(w), thumb(h));
  } catch (const std::exception&) {
    return 0;
  }
}

// What the element's picture and thumbnail take now.
uint64_t picture_bytes(core::App& app, const ElementPaths& paths) {
  return platform::file_size(app.files(), paths.png).value_or(0) + platform::file_size(app.files(), paths.thumb).value_or(0);
}

// Keeps in `hold` what the element's new picture and thumbnail add to the former ones (`former`).
void keep_growth(core::App& app, const ElementPaths& paths, uint64_t former, web::StoredHold& hold) {
  const uint64_t now = picture_bytes(app, paths);
  hold.keep(now > former ? now - former : 0, false);
}

}  // namespace

core::Response artboard_rasterize_element(core::App& app, core::Request& req) {
  const std::string board = req.param("artboard_id"), elem = req.param("elem_id");
  auto src = element_paths(app, board, elem);
  if (!src || !platform::is_folder(app.files(), src->dir)) return artboard_error(app, req, "err_unknown_artboard", 404);
  if (!platform::is_file(app.files(), src->pdf)) return artboard_error(app, req, "err_only_pdf_ai_layers_rasterized", 400);
  const Json body = autoprep_body(req);
  long long dpi = RASTERIZE_DEFAULT_DPI;
  if (auto it = body.find("dpi"); it != body.end() && util::truthy(*it))
    dpi = json_whole(*it).value_or(RASTERIZE_DEFAULT_DPI);
  dpi = std::clamp<long long>(dpi, RASTERIZE_MIN_DPI, RASTERIZE_MAX_DPI);
  const Json name = body.contains("filename") ? body["filename"] : Json(nullptr);
  const std::string filename = (util::truthy(name) ? stem_of(text_of(name)) : "Artwork") + " rasterized.png";

  const std::string new_id = util::new_hex12();
  const ElementPaths dst = *element_paths(app, board, new_id);
  // The new element is a new thing of the caller's: what its files may take at most is asked of a
  // LAN device's share and of the disk before the page is drawn; what they did not take is given
  // back once they are written, all of it when they are not. This PC is asked nothing (what they
  // may take at most is far more than they take, and its writes go on until the disk refuses).
  uint64_t counted = 0;
  const bool this_pc = web::request_from_this_pc(app, req);
  const auto count = [&](uint64_t bytes) {
    if (!this_pc) counted = web::reserve_stored(app, req, bytes, src->dir, true, dst.stored_name);
  };
  const auto give_back_all = [&] {
    web::give_back_stored(app, req, counted, dst.stored_name);
    counted = 0;
  };
  Rasterized r;
  try {
    r = rasterize_pdf_source(app, src->pdf, dst, static_cast<int>(dpi), count);
  } catch (const core::HttpError&) {
    give_back_all();
    for (const fs::path& p : {dst.raw, dst.png, dst.thumb}) remove_leftover(app.files(), p, "Element rasterize");
    throw;
  } catch (const platform::WriteFailed& e) {
    give_back_all();
    for (const fs::path& p : {dst.raw, dst.png, dst.thumb}) remove_leftover(app.files(), p, "Element rasterize");
    throw core::write_refusal(e.error(), "Element rasterize");
  } catch (const std::exception& e) {
    give_back_all();
    spdlog::error("Auto Prep rasterize copy failed: {}", e.what());
    for (const fs::path& p : {dst.raw, dst.png, dst.thumb}) remove_leftover(app.files(), p, "Element rasterize");
    return failure(app, req, "err_rasterize_failed", e.what());
  }
  uint64_t written = 0;
  for (const fs::path& p : {dst.raw, dst.png, dst.thumb}) written += platform::file_size(app.files(), p).value_or(0);
  written = std::max(written, web::STORED_ITEM_MIN_BYTES);
  if (counted > written) web::give_back_stored(app, req, counted - written, dst.stored_name);
  Json out = Json::object();
  out["elem_id"] = new_id;
  out["source_type"] = "raster";
  out["filename"] = filename;
  out["natural_w_pts"] = round_decimals(r.w_pt, 3);
  out["natural_h_pts"] = round_decimals(r.h_pt, 3);
  out["background_removed"] = false;
  out["bg_tolerance"] = 32;
  out["bg_mode"] = nullptr;
  out["bg_sample"] = nullptr;
  for (const char* key : {"bg_samples", "bg_regions", "bg_brushes", "bg_keep_samples", "bg_keep_brushes"})
    out[key] = Json::array();
  out["bg_smooth_edges"] = true;
  out["bg_contiguous"] = true;
  out["rasterized_from"] = elem;
  out["rasterized_dpi"] = dpi;
  out["thumb_url"] = element_thumb_url(board, new_id);
  return core::Response::json(out);
}

core::Response artboard_update_background(core::App& app, core::Request& req) {
  const std::string board = req.param("artboard_id"), elem = req.param("elem_id");
  auto paths = element_paths(app, board, elem);
  if (!paths || !platform::is_file(app.files(), paths->raw)) return artboard_error(app, req, "err_raster_source_not_found", 404);
  const Json body = autoprep_body(req);
  const bool remove_bg = core::body_truth(body, "remove_bg", true);
  const long long tolerance = core::body_integer(body, "bg_tolerance", 32);
  std::string mode = "edge";
  if (auto it = body.find("bg_mode"); it != body.end() && it->is_string()) {
    const std::string m = it->get<std::string>();
    if (m == "edge" || m == "sample" || m == "quick") mode = m;
  }
  BackgroundRemoval options;
  options.tolerance = tolerance;
  options.mode = mode;
  options.sample_rgb = body.contains("bg_sample") ? body["bg_sample"] : Json(nullptr);
  options.sample_rgbs = array_or_empty(body, "bg_samples");
  options.sample_regions = array_or_empty(body, "bg_regions");
  options.brush_strokes = array_or_empty(body, "bg_brushes");
  options.keep_sample_rgbs = array_or_empty(body, "bg_keep_samples");
  options.keep_brush_strokes = array_or_empty(body, "bg_keep_brushes");
  options.smooth_edges = core::body_truth(body, "smooth_edges", true);
  const bool contiguous = core::body_truth(body, "contiguous", true);

  // What the new picture and thumbnail may take at most is asked of a LAN device's share and of
  // the disk before they are drawn; what they add to the former ones stays counted.
  const uint64_t former = picture_bytes(app, *paths);
  const auto hold = web::StoredHold::ask(app, req, [&] { return picture_bytes_at_most(paths->raw); }, paths->dir,
                                         paths->stored_name);
  std::pair<double, double> size;
  try {
    size = replace_element_picture(app, *paths, [&](const fs::path& png) {
      if (remove_bg) {
        autoprep_remove_image_background(app.files(), paths->raw, png, options);
      } else {
        autoprep_atomic_copy_png(app.files(), paths->raw, png);
      }
    });
  } catch (const platform::WriteFailed& e) {
    throw core::write_refusal(e.error(), "Element background");
  } catch (const std::exception& e) {
    spdlog::error("Auto Prep background update failed: {}", e.what());
    return failure(app, req, "err_background_update_failed", e.what());
  }
  keep_growth(app, *paths, former, *hold);
  Json out = Json::object();
  out["ok"] = true;
  out["background_removed"] = remove_bg;
  out["bg_tolerance"] = tolerance;
  out["bg_mode"] = remove_bg ? Json(mode) : Json(nullptr);
  const bool sampled = remove_bg && mode == "sample";
  out["bg_sample"] = sampled ? options.sample_rgb : Json(nullptr);
  out["bg_samples"] = sampled ? options.sample_rgbs : Json::array();
  out["bg_regions"] = remove_bg ? options.sample_regions : Json::array();
  out["bg_brushes"] = remove_bg ? options.brush_strokes : Json::array();
  out["bg_keep_samples"] = remove_bg ? options.keep_sample_rgbs : Json::array();
  out["bg_keep_brushes"] = remove_bg ? options.keep_brush_strokes : Json::array();
  out["smooth_edges"] = options.smooth_edges;
  out["contiguous"] = contiguous;
  out["natural_w_pts"] = round_decimals(size.first, 3);
  out["natural_h_pts"] = round_decimals(size.second, 3);
  out["thumb_url"] = fresh_element_thumb_url(board, elem);
  return core::Response::json(out);
}

core::Response artboard_apply_background_mask(core::App& app, core::Request& req) {
  const std::string board = req.param("artboard_id"), elem = req.param("elem_id");
  auto paths = element_paths(app, board, elem);
  if (!paths || !platform::is_file(app.files(), paths->raw)) return artboard_error(app, req, "err_raster_source_not_found", 404);
  const Json body = autoprep_body(req);
  // Every field is read and checked before the lock is taken and before any file changes.
  auto mask_it = body.find("mask_png");
  if (mask_it == body.end() || !mask_it->is_string() || mask_it->get_ref<const std::string&>().empty())
    return artboard_error(app, req, "err_mask_image_missing", 400);
  const bool smooth_edges = core::body_truth(body, "smooth_edges", true);
  const bool on_current = body.contains("base") && util::to_lower(text_of(body["base"])) == "current";
  long long tolerance = 32;
  if (auto it = body.find("bg_tolerance"); it != body.end() && util::truthy(*it))
    tolerance = core::body_integer(body, "bg_tolerance", 32);
  std::string provider = "selection";
  if (auto it = body.find("provider"); it != body.end() && util::truthy(*it))
    provider = first_chars(text_of(*it), OBJECT_PROVIDER_MAX_CHARS);

  std::string_view b64 = mask_it->get_ref<const std::string&>();
  if (auto comma = b64.find(','); comma != std::string_view::npos) b64.remove_prefix(comma + 1);
  if (auto size = util::base64_strict_decoded_size(b64); size && *size > OBJECT_MASK_MAX_BYTES)
    return artboard_error(app, req, "err_mask_image_too_large", 400);
  auto mask = util::base64_decode_strict(b64);
  // The caller's bytes are a PNG picture (valid base64, then its signature and its header chunk
  // first, then data that decodes) before any file is written: anything else is the caller's mistake, told as such.
  if (!mask) return artboard_error(app, req, "err_mask_image_not_png", 400);
  static constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};
  if (mask->size() < 16 || std::string_view(*mask).substr(0, 8) != PNG_SIGNATURE || std::string_view(*mask).substr(12, 4) != "IHDR")
    return artboard_error(app, req, "err_mask_image_not_png", 400);
  // A signature and a header over damaged data is no picture either: it is decoded here, in memory.
  if (!artboard_png_bytes_loadable(*mask)) return artboard_error(app, req, "err_mask_image_not_png", 400);

  // What the mask's file beside the element and the new picture and thumbnail may take at most is
  // asked of a LAN device's share and of the disk before any is written; what the picture and
  // thumbnail add to the former ones stays counted (the mask's file goes).
  const uint64_t former = picture_bytes(app, *paths);
  const auto hold =
      web::StoredHold::ask(app, req, [&] { return mask->size() + picture_bytes_at_most(paths->raw); }, paths->dir,
                           paths->stored_name);
  std::pair<double, double> natural;
  {
    auto guard = element_locks().lock(artboard_safe_id(board) + "/" + artboard_safe_id(elem));
    const fs::path temp =
        paths->dir / ("el_" + artboard_safe_id(elem) + "_object_mask_" + util::uuid4_hex().substr(0, 8) + ".png");
    try {
      platform::throw_if_failed(platform::write_file_atomic(app.files(), temp, *mask));
      fs::path base = paths->raw;
      if (on_current && platform::is_file(app.files(), paths->png)) {
        if (artboard_image_loadable(paths->png)) {
          base = paths->png;
        } else {
          spdlog::warn("Auto Prep current raster was unreadable; falling back to raw source for {}/{}", board, elem);
        }
      }
      natural = replace_element_picture(
          app, *paths, [&](const fs::path& png) { autoprep_apply_alpha_mask(app.files(), base, temp, png, smooth_edges); });
    } catch (const platform::WriteFailed& e) {
      remove_leftover(app.files(), temp, "Element mask");
      throw core::write_refusal(e.error(), "Element mask");
    } catch (const std::exception& e) {
      remove_leftover(app.files(), temp, "Element mask");
      spdlog::error("Auto Prep object mask apply failed: {}", e.what());
      return failure(app, req, "err_object_mask_failed", e.what());
    }
    remove_leftover(app.files(), temp, "Element mask");
  }
  keep_growth(app, *paths, former, *hold);
  Json out = Json::object();
  out["ok"] = true;
  out["background_removed"] = true;
  out["bg_tolerance"] = tolerance;
  out["bg_mode"] = "object";
  out["bg_sample"] = nullptr;
  for (const char* key : {"bg_samples", "bg_regions", "bg_brushes", "bg_keep_samples", "bg_keep_brushes"})
    out[key] = Json::array();
  out["smooth_edges"] = smooth_edges;
  out["contiguous"] = true;
  out["object_provider"] = provider;
  out["natural_w_pts"] = round_decimals(natural.first, 3);
  out["natural_h_pts"] = round_decimals(natural.second, 3);
  out["thumb_url"] = fresh_element_thumb_url(board, elem);
  return core::Response::json(out);
}

}  // namespace tollmark::prep
