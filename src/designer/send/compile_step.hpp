#pragma once
// Compiling a design into its print PDF, as the compile and send jobs and the RIP's recompiles do:
// the request body's print document and its check, the compile with the design's (or a kept
// send's) pixels at a resolution with the report read back, the compiled PDFs kept per design,
// and the send module's error answer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/router.hpp"
#include "designer/compiler/device_dpi.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/print_doc/print_json.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"
#include "web/stored_share.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

constexpr size_t SEND_COMPILED_KEPT = 5;  // compiled PDFs left in a design's compiled/ folder

// The send module's error answer: `error` the translation of `key` with "{field}" replaced,
// `code` and `field`.
core::Response send_error(core::App& app, const core::Request& req, int status, const std::string& key,
                         const std::string& field, const std::string& code);

// The request body read as a print-document request: an object whose member names are exactly
// `keys` (one of them "print_doc") and whose print document passes the contract check. Gives the
// parsed body, or the 400 answer (field "body", or "print_doc.<field>"); a body of more values
// than the print-document reader takes is answered 413 (field "print_doc", code "too_large").
std::variant<PrintValue, core::Response> send_print_doc(core::App& app, const core::Request& req,
                                                       const std::vector<std::string_view>& keys);

struct CompiledPdf {
  std::string bytes;
  Json report;
};

// Compiles `print_doc` from `assets` (the design's own folder when null) at `dpi` (the device
// resolution when none). Throws PlaceError "not_found" when the design's folder is gone, PlaceError
// "invalid" with field "print_doc.<field>" for a fault of the document; other failures pass on.
CompiledPdf send_compile(core::App& app, const std::string& doc_id, const PrintValue& print_doc,
                         const DesignerDocAssets* assets = nullptr, std::optional<DeviceDpi> dpi = std::nullopt);

// Writes `data` to `path` in one step (a complete temporary file renamed over it); makes the folder.
void send_write(platform::FileSystem& files, const fs::path& path, std::string_view data);

// Leaves the SEND_COMPILED_KEPT newest PDFs of `folder` (by modification time); a file that cannot
// be deleted stays. Temporary files are not touched.
void prune_compiled(platform::FileSystem& files, const fs::path& folder);

// What the print PDF of a checked `print_doc` compiled at `dpi` from the design's folder may take
// at most, from what the compile reads: each raster layer's pixels uncompressed (CMYK and alpha)
// and what their streams add, each placed PDF's kept file twice over, each spot plate a sample a
// pixel of the page at `dpi`, the document's own text (`body_bytes`) grown as vector art grows into
// page operators, a few bytes for each copy of art across the seam, and the page's own objects.
// A placed file that cannot be looked at counts as none (the compile fails on it).
constexpr uint64_t COMPILE_PAGE_BYTES = uint64_t{1} << 20;        // the page, its resources, groups
constexpr uint64_t COMPILE_IMAGE_EXTRA_BYTES = uint64_t{64} << 10;  // one image's dictionary and blocks
constexpr uint64_t COMPILE_ART_GROWTH = 8;                         // page operators for a byte of art text
constexpr uint64_t COMPILE_REPEAT_BYTES = 128;                      // the operators drawing one copy of art
uint64_t compiled_bytes_at_most(core::App& app, const fs::path& doc_folder, const PrintValue& print_doc,
                                DeviceDpi dpi, uint64_t body_bytes);

// Before `bytes` of a job's file are written: counts what they pass the job's hold by (the hold
// asked what they may take at most; a compile at another resolution than the one asked for can take
// more). Throws PlaceError "stored_share" or "disk_margin" when the caller has not that room.
void hold_room_for(web::StoredHold& hold, uint64_t bytes, const fs::path& where);

// The compile job: compiles the design, writes compiled/<compile id>.pdf in its folder, prunes,
// and gives {compile_id, bytes, report}. What the PDF takes stays counted in `hold` (the caller's
// share of what it stores), the rest goes back.
Json run_compile_job(core::App& app, const std::string& doc_id, const fs::path& doc_folder, const PrintValue& print_doc,
                     web::StoredHold& hold);

// Moves the member `key` out of an object (a null value when it has none).
PrintValue take_member(PrintValue& obj, std::string_view key);

// The print document as plain JSON (members in their order, integers kept).
Json print_value_json(const PrintValue& value);

}  // namespace tollmark::designer
