/*
 * Works out which spot inks each page paints and remembers the answer under the file's normalised
 * path and modification time. page_inks looks in the map first; on a miss it opens the PDF, weighs
 * the pages with page_content_bytes and runs the ink walk only if none is too heavy. The preview
 * cache's mutex guards the map and its queue, but is not held during the analysis, so two callers
 * may analyse the same file at once and the later store stands. classify_spot_name is plain text
 * matching and needs no lock.
 */
#include "preview/ink_channels/ink_channels.hpp"

#ifndef POINTERHOLDER_TRANSITION
// Has to be defined before the first qpdf header, which reads it.
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "core/app.hpp"
#include "net/art_paths.hpp"
#include "pdf/qpdf_io.hpp"
#include "preview/plates/preview_plates.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/spot_inks/visible_inks.hpp"
#include "util/log.hpp"

namespace tollmark::preview::ink_channels {

namespace {

long long stream_length(QPDFObjectHandle s) {
  if (!s.isStream()) throw std::runtime_error("page content element is not a stream");
  auto len = s.getDict().getKey("/Length");
  if (len.isNull()) return 0;
  if (!len.isNumber()) throw std::runtime_error("content stream /Length is not a number");
  if (len.isInteger()) return len.getIntValue();
  // A real number is cut towards zero: 10.9 counts as 10.
  return static_cast<long long>(len.getNumericValue());
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

long long page_content_bytes(QPDFObjectHandle page) {
  auto contents = page.getKey("/Contents");
  if (contents.isNull()) return 0;
  long long total = 0;
  if (contents.isArray()) {
    // Streams of 1200 and 800 bytes give 2000. An element that is no stream makes the whole call
    // throw instead of being left out.
    for (int i = 0; i < contents.getArrayNItems(); ++i) total += stream_length(contents.getArrayItem(i));
  } else {
    total = stream_length(contents);
  }
  return total;
}

// The order of the tests decides names that fit several: "Clear White" becomes "clearwhite" and is
// White, since white is tried before clear. The numbered names must match in full, so "Spot 1" is
// White while "Spot 10" stays a plain spot labelled with its own name.
SpotRecord classify_spot_name(std::string_view name) {
  std::string n;
  for (char c : name) {
    if (c == ' ') continue;
    n += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  SpotRecord r{std::string(name), std::string(name), "spot"};
  if (n == "cmyk") {
    r.label = "CMYK", r.type = "cmyk";
  } else if (contains(n, "white") || n == "spot1" || n == "spot01") {
    r.label = "White", r.type = "white";
  } else if (n == "spot2" || n == "spot02" || contains(n, "clear") || contains(n, "varnish") || contains(n, "gloss")) {
    r.label = "Clear", r.type = "varnish";
  } else if (contains(n, "primer") || n == "spot3" || n == "spot03") {
    r.label = "Primer", r.type = "primer";
  }
  return r;
}

std::optional<PageInks> InkChannelCache::page_inks(const std::filesystem::path& pdf_path) {
  const auto mtime = file_mtime_seconds(app_.files(), pdf_path);
  if (!mtime) return std::nullopt;
  const std::string key = net::normalize_art_path(pdf_path.string());
  auto& lock = app_.service<PreviewMemoryCache>()->lock();
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = entries_.find(key);
    // A hit may hold nullopt, the remembered answer for a file that is too heavy. A different
    // modification time counts as a miss.
    if (it != entries_.end() && it->second.mtime == *mtime) return it->second.result;
  }

  std::optional<PageInks> result;
  try {
    // Declared before pdf, so it is destroyed after the reader that has its path open.
    PreviewCopy source;
    if (!pdf_has_toggleable_auto_spot_ocgs(pdf_path))
      source = PreviewCopy::stripped(app_.files(), pdf_path);
    else
      source = PreviewCopy(pdf_path, pdf_path);
    QPDF pdf;
    pdf::open_pdf(pdf, source.path());
    long long heaviest = 0;
    for (auto& page : pdf.getAllPages()) heaviest = std::max(heaviest, page_content_bytes(page));
    // One page over the limit leaves the result unset for the whole file; a page of exactly
    // 200000000 bytes is still analysed.
    if (heaviest > INK_MAX_PAGE_BYTES) {
      char mb[64];
      std::snprintf(mb, sizeof mb, "%.0f", std::nearbyint(static_cast<double>(heaviest) / 1000000.0));
      log::info("Ink analysis skipped for " + pdf_path.string() + ": " + mb + " MB page content, using layer toggles");
    } else {
      PageInks lists;
      for (const auto& counts : spot_inks::visible_inks_by_page(pdf)) {
        std::vector<std::string> names;
        for (const auto& [name, n] : counts) names.push_back(name);  // std::map: already in byte order
        lists.push_back(std::move(names));
      }
      result = std::move(lists);
    }
  } catch (const std::exception& e) {
    log::warning("Ink channel analysis failed for " + pdf_path.string() + ": " + e.what());
    // Returns before the store below, so a failed analysis is tried again at the next call.
    return std::nullopt;
  }

  std::lock_guard<std::mutex> g(lock);
  // Making room first keeps the map within INK_CACHE_MAX. Eviction goes by insertion, not by use:
  // a refreshed key keeps its place in the queue unless it was the one just dropped, and each key
  // in the map stands in the queue once.
  if (entries_.size() >= INK_CACHE_MAX && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  auto [it, inserted] = entries_.insert_or_assign(key, Entry{*mtime, result});
  if (inserted) order_.push_back(key);
  (void)it;
  return result;
}

size_t InkChannelCache::size() {
  std::lock_guard<std::mutex> g(app_.service<PreviewMemoryCache>()->lock());
  return entries_.size();
}

std::optional<PageInks> preview_ink_channels(core::App& app, const std::filesystem::path& pdf_path) {
  return app.service<InkChannelCache>()->page_inks(pdf_path);
}

}  // namespace tollmark::preview::ink_channels
