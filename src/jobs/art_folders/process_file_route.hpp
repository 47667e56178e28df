#pragma once
// POST /api/process-file: send a file of a pinned art folder, or an earlier job's stored source,
// to a RIP preset.
#include <filesystem>
#include <functional>

#include "rip/submit/art_files.hpp"
#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// Per-App options; tests shorten the wait that watches a freshly changed file.
class ProcessFileOptions {
 public:
  explicit ProcessFileOptions(core::App&) {}
  double settle_s = rip::ART_SETTLE_SECONDS;
};

// The file a send hands to the RIP for a given preset. A stored design is compiled again at the
// preset's resolution by the designer, which lives above this folder and sets `rip_pdf` when the
// program is wired together; until then, and for any other file, the file itself is sent.
class RipPdfHook {
 public:
  using Function = std::function<std::filesystem::path(const std::filesystem::path& file, const Json& preset)>;
  explicit RipPdfHook(core::App&) {}
  std::filesystem::path operator()(const std::filesystem::path& file, const Json& preset) const {
    return rip_pdf ? rip_pdf(file, preset) : file;
  }
  Function rip_pdf;
};

void register_process_file_route(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
