/*
 * Turns an upload's id into the paths of its two PDFs and serves the prepared one for download.
 * The paths are worked out afresh from the id at each call, so callers that pass the same id meet
 * at the same files with nothing handed between them.
 */
#include "prep/autoprep/working_files.hpp"

#include <system_error>

#include "core/app.hpp"
#include "platform/file_names.hpp"
#include "web/attachment.hpp"
#include "web/request_text.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

fs::path autoprep_temp_dir(const core::App& app) { return app.paths.base_dir / AUTOPREP_TEMP_DIR; }

// Unwanted characters are skipped, not refused: "ab-12/c" gives "ab12c", and "--" gives "x".
std::string autoprep_safe_id(std::string_view file_id) {
  std::string out;
  for (char c : file_id) {
    // The limit counts kept characters, so skipped ones don't use up any of the 16.
    if (out.size() == 16) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out.empty() ? "x" : out;
}

AutoprepPaths autoprep_paths(const core::App& app, std::string_view file_id) {
  const fs::path dir = autoprep_temp_dir(app);
  const std::string safe = autoprep_safe_id(file_id);
  return {dir / (safe + "_source.pdf"), dir / (safe + "_prepped.pdf")};
}

core::Response autoprep_download(core::App& app, core::Request& req) {
  const std::string file_id = req.param("file_id");
  const AutoprepPaths paths = autoprep_paths(app, file_id);
  if (!platform::is_file(app.files(), paths.output))
    return core::Response::json(Json{{"error", web::tr(app, &req, "err_not_found")}, {"code", "download_not_found"}}, 404);
  core::Response res = core::Response::send_file(paths.output, "application/pdf");
  res.set_header("Content-Disposition", web::attachment_disposition("autoprep_" + file_id + ".pdf"));
  return res;
}

}  // namespace tollmark::prep
