/*
 * Builds the plates of a page and keeps the finished sets by file version, page and height.
 * get_or_build looks in the cache, queues on the key's build lock, looks again and only then calls
 * build, which lists the inks, sorts them into channels and renders one document after another.
 * The cache's own mutex guards the list, the index and the lock map, and is released before any
 * building starts. Entries are shared and read-only once returned, so one evicted during use lives
 * on with its holder.
 */
#include "preview/ink_channels/press.hpp"

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>

#include <algorithm>

#include "core/app.hpp"
#include "net/art_paths.hpp"
#include "pdf/qpdf_io.hpp"
#include "preview/ink_channels/ink_channels.hpp"
#include "preview/ink_channels/sources.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/spot_inks/visible_inks.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::preview::ink_channels {

PressEntryPtr PressPlateCache::get(const PressKey& key) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Moves the node to the recently used end. splice keeps list iterators valid, so the index needs
  // no update.
  order_.splice(order_.end(), order_, it->second);
  return it->second->second;
}

void PressPlateCache::put(const PressKey& key, PressEntryPtr entry) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = index_.find(key);
  // The old node goes first, so a key never stands twice in the list.
  if (it != index_.end()) order_.erase(it->second);
  order_.emplace_back(key, std::move(entry));
  index_[key] = std::prev(order_.end());
  while (order_.size() > PRESS_PLATE_CACHE_MAX) {
    index_.erase(order_.front().first);
    order_.pop_front();
  }
}

PressEntryPtr PressPlateCache::largest(const std::string& path, double mtime, int page) {
  std::lock_guard<std::mutex> g(mu_);
  PressEntryPtr best;
  int best_h = -1;
  // Scans the whole index, which put keeps to PRESS_PLATE_CACHE_MAX entries.
  for (const auto& [key, it] : index_) {
    if (std::get<0>(key) == path && std::get<1>(key) == mtime && std::get<2>(key) == page && std::get<3>(key) > best_h) {
      best_h = std::get<3>(key);
      best = it->second;
    }
  }
  return best;
}

size_t PressPlateCache::size() {
  std::lock_guard<std::mutex> g(mu_);
  return order_.size();
}

size_t PressPlateCache::build_locks() {
  std::lock_guard<std::mutex> g(mu_);
  return locks_.size();
}

std::pair<PressEntryPtr, bool> PressPlateCache::get_or_build(const std::filesystem::path& pdf_path, int page,
                                                              int height) {
  const auto mtime = file_mtime_seconds(app_.files(), pdf_path);
  if (!mtime) throw std::runtime_error("cannot read the modification time of " + pdf_path.string());
  const PressKey key{net::normalize_art_path(pdf_path.string()), *mtime, page, height};
  if (auto hit = get(key)) return {hit, true};

  std::shared_ptr<BuildLock> lock;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<BuildLock>();
    // Counted under mu_ before the wait begins, so a waiting request keeps the lock in the map and
    // later requests for the key find the same one.
    slot->users += 1;
    lock = slot;
  }
  // Drops the key's lock from the map once no build of it runs or waits.
  const util::ScopeGuard release([this, &key, &lock] {
    std::lock_guard<std::mutex> g(mu_);
    if (--lock->users == 0) locks_.erase(key);
  });

  // Declared after release, so it is destroyed first: the build mutex is unlocked before the user
  // count drops and the map entry may go.
  std::lock_guard<std::mutex> building(lock->mu);
  // A request that waited normally finds the entry here. If the build before it threw, nothing was
  // stored and it builds for itself.
  if (auto hit = get(key)) return {hit, true};
  auto entry = build(pdf_path, page, height);
  put(key, entry);
  return {entry, false};
}

Bitmap render_plate(core::App& app, const std::string& pdf_bytes, int height, bool transparent) {
  std::lock_guard<std::recursive_mutex> g(app.render_lock);
  auto doc = open_raster_document_from_memory(pdf_bytes);
  const double ph = doc->page_height(0);
  RenderRequest r;
  // 700 pixels for a page 350 units high gives a scale of 2; a page without height is drawn at
  // scale 1.
  r.scale = ph > 0 ? height / ph : 1.0;
  r.mode = RenderMode::View;
  if (transparent) r.transparent_ground = RgbColour{255, 255, 255};
  const PixelRect size = doc->page_pixels(0, r.scale);
  // Widened before multiplying, so a huge page cannot overflow int and slip under the limit.
  const long long pixels = static_cast<long long>(size.x1 - size.x0) * (size.y1 - size.y0);
  if (pixels > MAX_RENDER_PIXELS)
    throw RenderTooLarge("a plate of " + std::to_string(pixels) + " pixels is too large to render");
  return doc->render(0, r);
}

PressEntryPtr PressPlateCache::build(const std::filesystem::path& pdf_path, int page, int height) {
  builds_ += 1;
  int chosen = 0;
  std::vector<std::string> inks;
  {
    QPDF pdf;
    pdf::open_pdf(pdf, pdf_path);
    auto pages = pdf.getAllPages();
    if (pages.empty()) throw std::runtime_error("the document has no pages");
    // A page outside the document falls back to the first, while the cache key keeps the number as
    // asked.
    chosen = (page >= 0 && static_cast<size_t>(page) < pages.size()) ? page : 0;
    // Weighed before the ink walk, so that a page that is too dense costs no analysis.
    const long long bytes = page_content_bytes(pages[static_cast<size_t>(chosen)]);
    if (bytes > PRESS_MAX_PAGE_BYTES) throw PressPageTooDense(chosen, bytes);
    for (const auto& [name, n] : spot_inks::visible_inks_on_page(pdf, chosen)) inks.push_back(name);
  }
  // The proxy has its own page number, so from here on source_page goes with source, not chosen.
  const auto [source, source_page] = app_.service<PreviewSources>()->proxy(pdf_path, chosen);
  auto entry = std::make_shared<PressEntry>();
  for (const auto& name : inks) {
    const auto rec = classify_spot_name(name);
    // Other inks join no channel, so they stay on the "cmyk" plate; being in inks, they are still
    // hidden on the channel plates.
    if (rec.type == "white" || rec.type == "varnish" || rec.type == "primer") entry->channels[rec.type].push_back(name);
  }
  for (const auto& doc : plate_documents(source, source_page, inks, entry->channels)) {
    Bitmap picture = render_plate(app_, doc.pdf_bytes, height, doc.transparent);
    entry->plates[doc.name] = plate_from_render(doc.name, picture);
  }
  return entry;
}

std::set<std::string> hidden_channels(const PressEntry& entry, const std::set<std::string>& hide) {
  std::set<std::string> out;
  for (const auto& [type, names] : entry.channels) {
    // all_of is true for an empty list, so without this test a channel with no inks would count as
    // hidden. With white inks A and B, hiding only A leaves the channel visible.
    if (names.empty()) continue;
    if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return hide.count(n) > 0; }))
      out.insert(type);
  }
  return out;
}

}  // namespace tollmark::preview::ink_channels
