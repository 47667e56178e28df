#pragma once
// Sending a design: the kept snapshot of what the print document uses, the PDF compiled at the
// device resolution and stored in the file library, the send's row, and the compiles ahead for the
// presets of its part. Also the send's file name and the main page's link to the sent file.
#include <filesystem>
#include <optional>
#include <string>

#include "designer/place/job_runner.hpp"
#include "designer/print_doc/print_json.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

// What the send route hands to its job.
struct SendRequest {
  std::string doc_id;
  fs::path doc_folder;
  PrintValue print_doc;
  std::string name;  // the PDF's file name, ".pdf" included
  int64_t version = 0;
  std::string part;
  std::string device;  // empty when the request named none
};

// "/?cat=<part, every byte but the unreserved ones percent-encoded>&art=<send id>".
std::string send_link(const std::string& part, const std::string& send_id);

// The PDF's file name: the first non-empty of the print document's name, the design's name and
// "Designer", made safe for Windows ("Designer" when nothing is left), then ".pdf".
std::string send_file_name(const PrintValue& print_doc, const Json& design_row);

// Keeps `src` at `dst` (a hard link, else a copy with its times); makes the folder.
void send_keep(core::App& app, const fs::path& src, const fs::path& dst);

// Keeps the tiles and placed originals that `print_doc` uses from `doc_folder` into `dest`, and
// writes print.json there. Throws fs::filesystem_error when a file cannot be kept.
void send_snapshot(core::App& app, const fs::path& doc_folder, const PrintValue& print_doc, const fs::path& dest);

// The send job; gives {send_id, name, part, version, link, presets, report}.
Json run_send_job(core::App& app, const SendRequest& req, const JobProgress& progress);

}  // namespace tollmark::designer
