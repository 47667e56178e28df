#include "app/preview_wiring.hpp"

#include <atomic>
#include <string>

#include "core/app.hpp"
#include "preview/ink_channels/sources.hpp"
#include "preview/render/prepared_source.hpp"
#include "preview/render/proxy_store.hpp"
#include "preview/render/warm_up.hpp"

namespace tollmark::app {

namespace fs = std::filesystem;
namespace ic = preview::ink_channels;

void wire_ink_channel_sources(core::App& app) {
  auto sources = app.service<ic::PreviewSources>();
  sources->proxy_source = [&app](const fs::path& pdf, int page) {
    return app.service<preview::ProxyStore>()->source(pdf, page, preview::ProxyStore::Ask::Wait);
  };
  sources->prepared_source = [&app](const fs::path& pdf, int page, const std::set<std::string>& hide,
                                    const std::string& mode, bool allow_proxy) {
    preview::ProxyLookup lookup;
    if (allow_proxy) {
      lookup = [&app](const fs::path& p, int pg) {
        return app.service<preview::ProxyStore>()->source(p, pg, preview::ProxyStore::Ask::Look);
      };
    }
    auto prepared = preview::prepared_preview_source(pdf, page, hide, mode, lookup);
    ic::RenderSource out;
    out.path = prepared.render_path;
    out.pdf_bytes = std::move(prepared.pdf_bytes);
    out.page = prepared.render_page;
    // A stripped copy the render still reads is handed over (the views delete it when done); one
    // already read into memory goes with `prepared`. Never the artwork itself.
    if (!out.pdf_bytes && prepared.temp.is_copy()) out.temp_file = prepared.temp.release();
    return out;
  };
  sources->prerender_all = [&app](const fs::path& pdf, const std::vector<std::string>& raws, const std::string& mode,
                                  int page) { preview::prerender_all(app, pdf.string(), raws, mode, page); };
  // The info route already keeps one warm-up per file version; each task gets a key of its own.
  sources->submit = [&app](std::function<void()> task) {
    static std::atomic<unsigned long long> next{0};
    return preview::queue_preview_warm_up(app, "ink-channels#" + std::to_string(++next), std::move(task));
  };
}

}  // namespace tollmark::app
