#pragma once
// What the ink-channel views take from the page-preview pipeline: the reduced-image proxy copy of
// a page, the prepared render source of a page with inks or layers hidden, the warm-up of the
// preview cache, and the bounded work queue that runs it. The pipeline fills these in when its
// routes are registered; until then (and in tests that leave them empty) the views fall back to
// the artwork file itself and skip the warm-up.
//
// One per App (app.service<PreviewSources>()); set the members before the server starts serving.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tollmark::core {
class App;
}

namespace tollmark::preview::ink_channels {

// A PDF to render: a file or a document held in memory, the page within it, and a temporary file
// the caller deletes when done (empty: none).
struct RenderSource {
  std::filesystem::path path;
  std::optional<std::string> pdf_bytes;
  int page = 0;
  std::filesystem::path temp_file;
};

struct PreviewSources {
  explicit PreviewSources(core::App&) {}
  PreviewSources() = default;

  // (path, page) of the copy of the page with reduced images, waiting for it to be made; or the
  // artwork itself. Empty: the artwork itself.
  std::function<std::pair<std::filesystem::path, int>(const std::filesystem::path& pdf_path, int page)> proxy_source;

  // The page with the named inks or layers hidden the given way; `allow_proxy` lets a ready proxy
  // copy serve. Empty: the artwork file as it is (nothing hidden).
  std::function<RenderSource(const std::filesystem::path& pdf_path, int page, const std::set<std::string>& hide,
                             const std::string& hide_mode, bool allow_proxy)>
      prepared_source;

  // Renders the first pages of a file for every combination of the hidden channels into the
  // preview cache. Empty: no warm-up.
  std::function<void(const std::filesystem::path& pdf_path, const std::vector<std::string>& channel_raws,
                     const std::string& hide_mode, int page)>
      prerender_all;

  // Queues a task on the App's bounded work queue; false when the queue refused it. Empty: no
  // warm-up (a request never starts a thread of its own).
  std::function<bool(std::function<void()> task)> submit;

  std::pair<std::filesystem::path, int> proxy(const std::filesystem::path& pdf_path, int page) const {
    if (proxy_source) return proxy_source(pdf_path, page);
    return {pdf_path, page};
  }
  RenderSource prepared(const std::filesystem::path& pdf_path, int page, const std::set<std::string>& hide,
                        const std::string& hide_mode, bool allow_proxy) const {
    if (prepared_source) return prepared_source(pdf_path, page, hide, hide_mode, allow_proxy);
    return RenderSource{pdf_path, std::nullopt, page, {}};
  }
};

}  // namespace tollmark::preview::ink_channels
