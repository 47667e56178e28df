#pragma once
// Sending a design: the kept snapshot of what the print document uses, the PDF compiled at the
// device resolution and stored in the file library, the send's row, and the compiles ahead for the
// presets of its part. Also the send's file name and the main page's link to the sent file.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "designer/compiler/device_dpi.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/print_doc/print_json.hpp"
#include "util/json.hpp"
#include "web/stored_share.hpp"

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
  // What the send may store, counted in the share of the caller that asked for it (never null).
  std::shared_ptr<web::StoredHold> hold = std::make_shared<web::StoredHold>();
};

// What a send of `print_doc` may store at most: the copies of every file its snapshot keeps (each
// a copy when no link can be made), its print.json (the document's text `body_bytes` written
// again, SEND_RECORD_GROWTH times at most) and send.json, and the compiled PDF twice (the
// temporary file and the library's copy).
constexpr uint64_t SEND_RECORD_GROWTH = 4;
uint64_t send_bytes_at_most(core::App& app, const fs::path& doc_folder, const PrintValue& print_doc, DeviceDpi dpi,
                            uint64_t body_bytes);

// "/?cat=<part, every byte but the unreserved ones percent-encoded>&art=<send id>".
std::string send_link(const std::string& part, const std::string& send_id);

// The PDF's file name: the first non-empty of the print document's name, the design's name and
// "Designer", made safe for Windows ("Designer" when nothing is left), then ".pdf".
std::string send_file_name(const PrintValue& print_doc, const Json& design_row);

// Keeps `src` at `dst` (a hard link, else a copy with its times); makes the folder. `before_copy`
// is told the bytes of a copy before it is made (it may throw to refuse it).
void send_keep(core::App& app, const fs::path& src, const fs::path& dst,
               const std::function<void(uint64_t)>& before_copy = nullptr);

// Keeps the tiles and placed originals that `print_doc` uses from `doc_folder` into `dest`, and
// writes print.json there. Throws fs::filesystem_error when a file cannot be kept. `before_copy` is
// told the bytes of each file copied (not linked) before it is, and print.json's.
void send_snapshot(core::App& app, const fs::path& doc_folder, const PrintValue& print_doc, const fs::path& dest,
                   const std::function<void(uint64_t)>& before_copy = nullptr);

// The send job; gives {send_id, name, part, version, link, presets, report}.
Json run_send_job(core::App& app, const SendRequest& req, const JobProgress& progress);

}  // namespace tollmark::designer
