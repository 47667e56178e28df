#pragma once
// POST /api/process: the operator uploads one PDF for a RIP preset (and, optionally, the part it is
// for). The route checks the request, keeps the file in the file library, reserves the job row,
// has the PDF prepared and placed into the preset's hot folder under a name that carries the job's
// rip token (or into the local ProcessedPDFs folder when the hot folder cannot be used now),
// completes the row, puts the job at the front of the submission history and answers its entry.
// Request threads only; the route takes no lock of its own.
#include <functional>
#include <string>
#include <vector>

#include "core/router.hpp"
#include "rip/submit/hot_folder.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

constexpr const char* LOCAL_PROCESSED_DIR = "ProcessedPDFs";  // in the program folder
constexpr const char* DEFAULT_UPLOAD_NAME = "upload.pdf";      // for a name the sanitiser empties
constexpr size_t UPLOAD_TEMP_HEX = 8;                          // random hex digits of a temporary upload

// Per-App options of the upload route; tests shorten the preparation's pauses and may add a check
// that runs after the files are placed.
class UploadOptions {
 public:
  explicit UploadOptions(core::App&) {}
  PrepareOptions prepare;
  std::function<void(const std::vector<SplitResult>& placed)> after_placed;
};

// The operator's text for a failure while preparing or placing a PDF.
std::string pipeline_failure_text(const std::exception& e);

// Adds the handler "process_pdf".
void register_upload_routes(core::App& app, web::HandlerMap& handlers);

}  // namespace tollmark::rip
