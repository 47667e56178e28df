#pragma once
// POST /api/process: the operator uploads one PDF for a RIP preset (and, optionally, the part it is
// for). The route checks the request, keeps the file in the file library, reserves the job row,
// has the PDF prepared and placed into the preset's hot folder under a name that carries the job's
// rip token (or into the local ProcessedPDFs folder when the hot folder cannot be used now),
// completes the row, puts the job at the front of the submission history and answers its entry.
// Request threads only; the route takes no lock of its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// that runs after the files are placed, or one that runs at each progress report of a preparation
// (prepare.split.on_progress, called after the send's own progress report).
class UploadOptions {
 public:
  explicit UploadOptions(core::App&) {}
  PrepareOptions prepare;
  std::function<void(const std::vector<SplitResult>& placed)> after_placed;
};

// The first preset record whose id is exactly `preset_id`.
std::optional<Json> find_preset(core::App& app, const std::string& preset_id);
// The preset is marked hidden or missing.
bool preset_unavailable(const Json& preset);
// The preset's resolution is a known key.
bool preset_resolution_ok(const Json& preset);

// A PDF in hand, checked for its preset and part, on its way to the RIP.
struct SendInput {
  std::filesystem::path file;  // the PDF as it is prepared (read, never changed)
  std::string filename;        // the artwork's display name
  std::string original_path;   // where the artwork came from ("" for an upload)
  std::string failed_source;   // source_path of a failed row written before the reservation
  Json preset;
  std::string part;            // the part the job is recorded under
  // Keeps the source in the file library for the new job; answers the stored path ("" keeps `file`).
  std::function<std::string(const std::string& job_id)> keep_source;
  // Told how many pages are prepared so far (see SplitOptions::on_progress); may be empty.
  std::function<void(int prepared, int pages)> on_progress;
  // The request the send answers, whose language the replies speak (nullptr: the saved language).
  const core::Request* req = nullptr;
};

// Refuses a send to a preset whose resolution is not a known key (see preset_resolution_ok):
// nothing is placed, and the send is kept as a failed job with `text` as its reason, as the other
// refused sends are (its reason kept by key, so each reader sees it in their language). Answers 400
// in the language of `in.req`.
core::Response refuse_unresolved_preset(core::App& app, const SendInput& in);

// The send road: validates the PDF, keeps its source, reserves the job row, prepares and places
// the files in the preset's hot folder (or the local ProcessedPDFs folder when that cannot be used
// now), completes the row and pushes the history entry. Answers the send entry (a split document:
// {split, page_count, original_filename, entry}), 400 with the failure text (recorded as a failed
// row, a sentence of ours by its key and values), or 503 when the row cannot be reserved.
core::Response send_pdf(core::App& app, const SendInput& in);

// The operator's text for a failure while preparing or placing a PDF.
std::string pipeline_failure_text(const std::exception& e);

// Adds the handler "process_pdf".
void register_upload_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
