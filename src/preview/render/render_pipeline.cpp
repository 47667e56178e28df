/*
 * Fills the memory cache with page previews and thumbnails as JPEG. Both entry points try the
 * cache first, then prepare a source (the page itself or its proxy), rasterise it and store the
 * encoded result. Thumbnails try the disk cache and larger cached previews before rendering. Only
 * rasterising holds the render lock.
 */
#include "preview/render/render_pipeline.hpp"

#include "util/log.hpp"

#include <cmath>
#include <mutex>

#include "core/app.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/render/preview_heights.hpp"
#include "preview/render/proxy_store.hpp"
#include "preview/render/thumb_disk_cache.hpp"

namespace tollmark::preview {

namespace {

// A set iterates in sorted order, so the same hidden names give the same cache key however they
// were added.
std::vector<std::string> names(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

Image to_image(Bitmap&& b) {
  Image img;
  img.width = b.width;
  img.height = b.height;
  img.channels = b.channels;
  img.pixels = std::move(b.pixels);
  return img;
}

}  // namespace

Bitmap rasterise_prepared(core::App& app, const PreparedSource& source, const ScaleForPage& scale_for) {
  // Declared before doc, so the document is also closed under the lock. scale_for runs with it
  // held.
  std::lock_guard lk(app.render_lock);
  auto doc = source.pdf_bytes ? open_raster_document_from_memory(*source.pdf_bytes)
                              : open_raster_document(source.render_path);
  int page = source.render_page;
  if (page < 0 || page >= doc->page_count()) page = 0;
  const double w = doc->page_width(page), h = doc->page_height(page);
  return doc->render(page, scale_for(w, h), RenderMode::View);
}

ProxyLookup preview_proxy_lookup(core::App& app) {
  // The returned function refers to app and must not outlive it.
  return [&app](const std::filesystem::path& pdf, int page) {
    return app.service<ProxyStore>()->source(pdf, page, ProxyStore::Ask::Look);
  };
}

void render_preview_to_cache(core::App& app, const std::string& pdf_path, int page_num,
                             const std::set<std::string>& hide_set, const std::string& hide_mode,
                             const Json& requested_height) {
  auto& cache = *app.service<PreviewMemoryCache>();
  const int bucket = validated_height(requested_height);
  const Json key = preview_cache_key(pdf_path, page_num, names(hide_set), hide_mode, bucket);
  // A hit ends here, so it starts no proxy build either.
  if (cache.get(key, pdf_path)) return;
  std::string jpeg;
  bool via_proxy = false;
  {
    PreparedSource source = prepared_preview_source(pdf_path, page_num, hide_set, hide_mode, preview_proxy_lookup(app));
    via_proxy = source.from_proxy(pdf_path);
    Bitmap bitmap = rasterise_prepared(app, source, [&](double w, double h) {
      const int height = clamp_for_page(bucket, w, h, via_proxy);
      // Points to pixels: a height of 1684 on a page 842 points tall gives a scale of 2.
      return h > 0 ? height / h : 1.0;
    });
    // The raster document is already closed, so the temporary is given up before encoding.
    source.temp.reset();
    jpeg = encode_jpeg(to_image(std::move(bitmap)), PREVIEW_JPEG_QUALITY);
  }
  cache.put(key, pdf_path, std::move(jpeg), PREVIEW_MIME);
  // Asked only after the preview is stored; a later render of this page can then use the proxy.
  if (!via_proxy) app.service<ProxyStore>()->source(pdf_path, page_num, ProxyStore::Ask::Start);
}

std::string render_thumb_to_cache(core::App& app, const std::string& pdf_path, int page_num,
                                  const std::set<std::string>& hide_set, const std::string& hide_mode) {
  auto& cache = *app.service<PreviewMemoryCache>();
  auto& disk = *app.service<ThumbDiskCache>();
  const Json key = preview_cache_key(pdf_path, page_num, names(hide_set), hide_mode, THUMB);
  if (cache.get(key, pdf_path)) return "cache";
  // An empty disk entry counts as a miss.
  if (auto data = disk.get(key, pdf_path); data && !data->empty()) {
    cache.put(key, pdf_path, std::move(*data), PREVIEW_MIME);
    return "disk";
  }
  std::optional<Image> thumb;
  // The first bucket that is cached and decodes wins; an unreadable one is logged and the next is
  // tried.
  for (int bucket : HEIGHT_BUCKETS) {
    auto hit = cache.get(preview_cache_key(pdf_path, page_num, names(hide_set), hide_mode, bucket), pdf_path);
    if (!hit) continue;
    auto image = decode_image_rgb(hit->first);
    if (!image || image->width <= 0 || image->height <= 0) {
      log::debug("Thumb from cached " + std::to_string(bucket) + " render failed for " + pdf_path + ": not a readable image");
      continue;
    }
    const double s = thumb_scale(image->width, image->height);
    // Keeps very narrow pages at least one pixel wide: 4 pixels at a scale of 0.1 round to 0 and
    // become 1.
    const int tw = std::max(1, static_cast<int>(std::nearbyint(image->width * s)));
    const int th = std::max(1, static_cast<int>(std::nearbyint(image->height * s)));
    thumb = resize_lanczos(*image, tw, th);
    break;
  }
  std::string source_word = "derived";
  if (!thumb) {
    source_word = "render";
    PreparedSource source = prepared_preview_source(pdf_path, page_num, hide_set, hide_mode, preview_proxy_lookup(app));
    thumb = to_image(rasterise_prepared(app, source, [](double w, double h) { return thumb_scale(w, h); }));
  }
  std::string jpeg = encode_jpeg(to_rgb(*thumb), PREVIEW_JPEG_QUALITY);
  // Passed as a copy because the disk cache still needs the bytes.
  cache.put(key, pdf_path, jpeg, PREVIEW_MIME);
  disk.put(key, pdf_path, jpeg);
  return source_word;
}

}  // namespace tollmark::preview
