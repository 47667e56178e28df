/*
 * Answers requests for whole-page previews and for page regions: each handler checks the path, the
 * guard, the file and the rasteriser, settles the height, compares entity tags, and then serves a
 * cached image or renders one. For whole pages the render functions leave the image in the memory
 * cache and the handler reads it back, whereas render_preview_detail returns its JPEG and looks
 * after the cache itself. Both tags combine the cache key with the file's modification time, so
 * they can be compared before any rendering. Region heights are first capped using the page's
 * native height, which is remembered in a map with its own lock.
 */
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include "preview/render/preview_routes.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "core/app.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/file_reads.hpp"
#include "core/http.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/render/prepared_source.hpp"
#include "preview/render/preview_heights.hpp"
#include "preview/render/proxy_store.hpp"
#include "preview/render/render_pipeline.hpp"
#include "util/log.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;

namespace {

constexpr const char* NO_RASTERISER = "The PDF rasteriser is not available";
constexpr size_t NATIVE_MAP_MAX = 256;

// A refusal or failure of a preview: a short sentence with its code, as every API route answers
// (the pages showing the image look at its status alone).
core::Response error_reply(int status, std::string sentence, const char* code) {
  return core::Response::json(Json{{"error", std::move(sentence)}, {"code", code}}, status);
}

core::Response image_reply(std::string bytes, const std::string& mime, const std::string& timing, const std::string& etag) {
  core::Response r;
  r.status = 200;
  r.body = std::move(bytes);
  r.set_header("Content-Type", mime);
  r.set_header("Server-Timing", timing);
  r.set_header("ETag", etag);
  r.set_header("Cache-Control", PREVIEW_CACHE_CONTROL);
  return r;
}

// Milliseconds are rounded to a whole number: 12.4 from a render reads total;dur=12,
// source;desc="render".
std::string timing(double ms, const std::string& source) {
  return "total;dur=" + std::to_string(static_cast<long long>(std::nearbyint(ms))) + ", source;desc=\"" + source + "\"";
}

// Keeps an absent parameter apart from one given as empty text. The view points into req.query, so
// it must not outlive the request.
std::optional<std::string_view> query_or_absent(const core::Request& req, const char* name) {
  if (!req.has_query(name)) return std::nullopt;
  auto it = req.query.find(name);
  return std::string_view(it->second);
}

std::vector<std::string> as_list(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

Json detail_key(const std::string& path, int page, const std::set<std::string>& hide, const std::string& mode,
                int height, const DetailRect& r) {
  // A region key starts with "detail" and has ten elements against the five of a page key, so both
  // kinds can live in one cache without colliding.
  Json base = preview_cache_key(path, page, as_list(hide), mode, height);
  Json key = Json::array({"detail"});
  for (auto& v : base) key.push_back(v);
  for (long long v : {r.x0, r.y0, r.x1, r.y1}) key.push_back(v);
  return key;
}

// Native heights by (path, mtime, page, source path, source page); emptied when over 256 entries.
struct DetailNativeHeights {
  explicit DetailNativeHeights(core::App&) {}
  std::mutex mu;
  // An empty height is stored as well, so a page that could not be measured is not opened again on
  // each request; a new file time, a new source or an emptied map brings another try.
  std::map<std::tuple<std::string, double, int, std::string, int>, std::optional<int>> map;
};

core::Response api_preview(core::App& app, const PreviewPathGuard& guard, core::Request& req) {
  const std::string raw_path = req.query_arg("path");
  if (raw_path.empty()) return error_reply(400, "No path", "no_path");
  const int page = static_cast<int>(req.query_int("page", 0));
  // The guard is asked before this handler looks for the file, and from here on the path it
  // returns is used instead of the one in the request.
  const auto resolved = guard.resolve(raw_path);
  if (!resolved) return error_reply(403, "Not in art folder", "not_in_art_folder");
  const std::string& path = *resolved;
  if (!platform::is_file(app.files(), path)) return error_reply(404, "Not found", "not_found");
  if (!app.rasteriser_available) return error_reply(500, NO_RASTERISER, "no_rasteriser");
  const auto t0 = std::chrono::steady_clock::now();
  try {
    const std::string mode = req.has_query("mode") ? req.query_arg("mode") : HIDE_MODE_OCG;
    const auto hide = parse_hide_names(req.query_arg("hide"));
    // Holds either the text THUMB or a whole number; its type picks the render function further
    // down.
    Json bucket;
    if (req.has_query("h") && is_thumb(Json(req.query_arg("h")))) {
      bucket = THUMB;
    } else {
      const int64_t h = req.query_int("h", 0);
      // Both a missing h and h=0 are passed as null and end at the default 500, while h=1000
      // becomes 1400.
      bucket = validated_height(req.has_query("h") && h != 0 ? Json(h) : Json(nullptr));
    }
    // Read before rendering. If the file changes in the meantime, the tag carries the older time,
    // so the client's next check does not match and the image is fetched again.
    auto mtime = file_mtime_seconds(app.files(), path);
    if (!mtime) return error_reply(404, "Not found", "not_found");
    const Json key = preview_cache_key(path, page, as_list(hide), mode, bucket);
    // The file time goes into the tag but not into the cache key: the cache compares times itself,
    // so a new version replaces the old entry instead of being kept beside it.
    const std::string etag = preview_etag(Json::array({key, *mtime}), true);
    // A match ends the request here, even when the image itself has long left the cache.
    if (preview_etag_matches(req.header("If-None-Match"), etag)) return preview_not_modified(etag);
    auto& cache = *app.service<PreviewMemoryCache>();
    if (auto hit = cache.get(key, path)) return image_reply(hit->first, hit->second, timing(0, "cache"), etag);
    std::string source = "render";
    // Failures of the render functions are answered as render_error; whatever else throws in the
    // outer block ends as render_failed.
    try {
      if (bucket.is_string())
        source = render_thumb_to_cache(app, path, page, hide, mode);
      else
        render_preview_to_cache(app, path, page, hide, mode, bucket);
    } catch (const std::exception& e) {
      log::error(std::string("Preview sync render error: ") + e.what());
      return error_reply(500, std::string("Render error: ") + e.what(), "render_error");
    }
    // The render functions hand the image over through the cache, so they must store it under
    // exactly this key. The lookup is empty when the file has changed or become unreadable since
    // then, or when other images have pushed this one out.
    auto stored = cache.get(key, path);
    if (!stored) return error_reply(500, "Render produced no output", "render_no_output");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return image_reply(std::move(stored->first), PREVIEW_MIME, timing(ms, source), etag);
  } catch (const std::exception& e) {
    log::error(std::string("Preview route error: ") + e.what());
    return error_reply(500, "Preview render failed", "render_failed");
  }
}

core::Response api_preview_detail(core::App& app, const PreviewPathGuard& guard, core::Request& req) {
  const std::string raw_path = req.query_arg("path");
  if (raw_path.empty()) return error_reply(400, "No path", "no_path");
  const auto resolved = guard.resolve(raw_path);
  if (!resolved) return error_reply(403, "Not in art folder", "not_in_art_folder");
  const std::string& path = *resolved;
  if (!platform::is_file(app.files(), path)) return error_reply(404, "Not found", "not_found");
  if (!app.rasteriser_available) return error_reply(500, NO_RASTERISER, "no_rasteriser");
  const int page = static_cast<int>(req.query_int("page", 0));
  const auto hide = parse_hide_names(req.query_arg("hide"));
  const std::string mode = req.has_query("mode") ? req.query_arg("mode") : HIDE_MODE_OCG;
  auto height = detail_height(query_or_absent(req, "vh"));
  auto rect = detail_rect(query_or_absent(req, "x0"), query_or_absent(req, "y0"), query_or_absent(req, "x1"),
                          query_or_absent(req, "y1"));
  if (!height || !rect) return error_reply(400, "Bad region", "bad_region");
  auto mtime = file_mtime_seconds(app.files(), path);
  if (!mtime) return error_reply(404, "Not found", "not_found");
  // Everything below uses the pair returned here, not the requested one, so key, tag, region
  // header and image all describe the same region.
  auto [h, r] = cap_detail(*height, *rect, preview_detail_native_height(app, path, page));
  const Json key = detail_key(path, page, hide, mode, h, r);
  const std::string etag = preview_etag(Json::array({key, *mtime}), true);
  const std::string region = std::to_string(h) + "," + std::to_string(r.x0) + "," + std::to_string(r.y0);
  if (preview_etag_matches(req.header("If-None-Match"), etag)) {
    auto reply = preview_not_modified(etag);
    // A 304 names the region too, because the capped height and corner can differ from those in
    // the request.
    reply.set_header("X-Detail-Region", region);
    return reply;
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::pair<std::optional<std::string>, std::string> result;
  try {
    result = render_preview_detail(app, path, page, hide, mode, h, r);
  } catch (const std::exception& e) {
    log::error(std::string("Preview detail render error: ") + e.what());
    return error_reply(500, "Preview render failed", "render_failed");
  }
  // No image without an exception means that nothing of the rectangle is left after clipping it to
  // the page.
  if (!result.first) return error_reply(400, "Region is off the page", "region_off_page");
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  auto reply = image_reply(std::move(*result.first), PREVIEW_MIME, timing(ms, result.second), etag);
  reply.set_header("X-Detail-Region", region);
  return reply;
}

}  // namespace

std::pair<std::optional<std::string>, std::string> render_preview_detail(core::App& app, const std::string& pdf_path,
                                                                         int page_num, const std::set<std::string>& hide,
                                                                         const std::string& hide_mode, int height,
                                                                         const DetailRect& rect) {
  auto& cache = *app.service<PreviewMemoryCache>();
  const Json key = detail_key(pdf_path, page_num, hide, hide_mode, height, rect);
  if (auto hit = cache.get(key, pdf_path)) return {std::move(hit->first), "cache"};
  Bitmap bitmap;
  {
    // Prepared before the render lock is taken, so editing the PDF does not hold up other renders.
    // The order of declarations matters: at the end of the block the document closes first, still
    // under the lock, and the bytes or temporary file it was opened from go last.
    PreparedSource source = prepared_preview_source(pdf_path, page_num, hide, hide_mode, preview_proxy_lookup(app));
    std::lock_guard lk(app.render_lock);
    auto doc = source.pdf_bytes ? open_raster_document_from_memory(*source.pdf_bytes)
                                : open_raster_document(source.render_path);
    int page = source.render_page;
    // A page number the opened document does not have falls back to its first page.
    if (page < 0 || page >= doc->page_count()) page = 0;
    const double ph = doc->page_height(page);
    // A page height of 800 and a detail height of 2400 give a scale of 3; a page without a height
    // is rendered at 1.
    const double scale = ph > 0 ? height / ph : 1.0;
    const PixelRect whole = doc->page_pixels(page, scale);
    // The limits are the width and height of the pixel box the rasteriser reports at this scale.
    // An empty result returns before anything is rendered or cached.
    auto clipped = clamp_detail_rect(rect, whole.x1 - whole.x0, whole.y1 - whole.y0);
    if (!clipped) return {std::nullopt, "empty"};
    RenderRequest request;
    request.scale = scale;
    request.region = PixelRect{static_cast<int>(clipped->x0), static_cast<int>(clipped->y0),
                               static_cast<int>(clipped->x1), static_cast<int>(clipped->y1)};
    doc->render_into(page, request, bitmap);
  }
  // The render lock was released with the block above, so JPEG encoding does not keep other
  // renders waiting.
  Image image;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.channels = bitmap.channels;
  image.pixels = std::move(bitmap.pixels);
  std::string jpeg = encode_jpeg(image, PREVIEW_JPEG_QUALITY);
  // The cache receives a copy, since the same bytes are moved into the result on the next line.
  cache.put(key, pdf_path, jpeg, PREVIEW_MIME);
  return {std::move(jpeg), "render"};
}

std::optional<int> preview_detail_native_height(core::App& app, const std::string& pdf_path, int page_num) {
  auto mtime = file_mtime_seconds(app.files(), pdf_path);
  if (!mtime) return std::nullopt;
  auto [source, source_page] = app.service<ProxyStore>()->source(pdf_path, page_num, ProxyStore::Ask::Look);
  auto& store = *app.service<DetailNativeHeights>();
  // The source is part of the key: once a proxy takes the place of the file, the height remembered
  // for the file no longer answers.
  const auto key = std::make_tuple(pdf_path, *mtime, page_num, source.string(), source_page);
  {
    // The lock is not held while the PDF is opened below, so a slow file delays only its own
    // request. Two requests may therefore measure the same page, and the later one overwrites the
    // entry.
    std::lock_guard lk(store.mu);
    if (auto it = store.map.find(key); it != store.map.end()) return it->second;
  }
  std::optional<int> native;
  try {
    QPDF pdf;
    pdf::open_pdf(pdf, source);
    const int count = static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
    native = raster_native_height(pdf, source_page >= 0 && source_page < count ? source_page : 0);
  } catch (const std::exception& e) {
    log::debug("Detail native size failed for " + pdf_path + ": " + e.what());
  }
  std::lock_guard lk(store.mu);
  // Tested before the insert, so the map reaches at most 257 entries and is then emptied as a
  // whole.
  if (store.map.size() > NATIVE_MAP_MAX) store.map.clear();
  store.map[key] = native;
  return native;
}

void register_render_handlers(core::App& app, core::HandlerMap& handlers, PreviewPathGuard guard) {
  // Both handlers share this one guard. They hold the App by reference, so it must outlive the
  // handler map.
  auto shared = std::make_shared<PreviewPathGuard>(std::move(guard));
  handlers["api_preview"] = [&app, shared](core::Request& req) { return api_preview(app, *shared, req); };
  handlers["api_preview_detail"] = [&app, shared](core::Request& req) { return api_preview_detail(app, *shared, req); };
}

}  // namespace tollmark::preview
