/*
 * Answers three requests about pinned art folders. The listing and the rescan share one ArtScanner
 * service: the listing starts it and replies from its snapshot, while a rescan runs a pass for one
 * pinned folder on the request's own thread and replies with the group stored for it. The preview
 * goes past the scanner and tests the path, the file's status and its PDF content, in that order,
 * before the file is sent.
 */
#include "jobs/art_folders/art_file_routes.hpp"

#include <chrono>
#include <thread>

#include "core/app.hpp"
#include "net/art_paths.hpp"
#include "rip/submit/pdf_check.hpp"
#include "jobs/art_folders/art_scanner.hpp"
#include "net/folder_probe.hpp"
#include "net/net_paths.hpp"
#include "platform/file_reads.hpp"
#include "util/text.hpp"
#include "core/http.hpp"

namespace tollmark::jobs {

namespace {

constexpr double FIRST_LISTING_WAIT_S = 2.5;  // the first request waits this long for the first pass

std::string folded(const std::string& path) { return util::to_lower(net::normalize_art_path(path)); }

core::Response get_art_files(core::App& app) {
  auto scanner = app.service<ArtScanner>();
  scanner->start();
  const auto keys = scanner->pinned_keys();
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(FIRST_LISTING_WAIT_S);
  // Polls only while no pass has ended. With nothing pinned there is no wait, and when the time
  // runs out the reply still goes out, with "pending" groups for folders not yet recorded and a
  // null scanned_at.
  while (!keys.empty() && scanner->scan_at() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double at = scanner->scan_at();
  return core::Response::json(Json{{"groups", scanner->groups(keys)},
                                  {"art_folders", keys},
                                  {"scanned_at", at == 0 ? Json(nullptr) : Json(at)},
                                  {"scan_interval", ART_SCAN_INTERVAL_S}});
}

core::Response rescan_art_folder(core::App& app, const core::Request& req) {
  const std::string path = util::trim(util::get_text(req.json_object(), "path"));
  if (path.empty()) throw core::HttpError(400, "err_art_folder_path_required");
  auto scanner = app.service<ArtScanner>();
  const std::string want = folded(path);
  std::optional<std::string> match;
  for (const auto& key : scanner->pinned_keys()) {
    std::string k = folded(key);
    while (!k.empty() && (k.back() == '\\' || k.back() == '/')) k.pop_back();
    // A pinned folder matches itself and what lies below it. The separator test keeps siblings
    // apart: with d:\art pinned, d:\art\june matches but d:\artwork does not, as its character at
    // index 6 is a w.
    if (want == k || (want.size() > k.size() && want.compare(0, k.size(), k) == 0 &&
                      (want[k.size()] == '\\' || want[k.size()] == '/'))) {
      match = key;
      break;
    }
  }
  if (!match) throw core::HttpError(404, "dash_folder_not_found");
  // Probed before the pass, because the scanner reads the probe's state for a folder whose listing
  // gave nothing and picks "unreachable" or "missing" by its code.
  if (net::path_is_remote(*match)) app.service<net::FolderProbe>()->probe_now(*match);
  scanner->scan_pass(*match);
  return core::Response::json(Json{{"ok", true}, {"group", scanner->groups({*match})[0]}});
}

core::Response art_preview(core::App& app, const core::Request& req) {
  const std::string path = req.query_arg("path");
  if (path.empty()) throw core::HttpError(400, "err_art_file_path_required");
  const auto real = net::guarded_art_path(app, path, false);
  if (!real) throw core::HttpError(403, "err_file_not_in_pinned_art_folder");
  // A file the disk or share does not let be looked at or read is told as such, never as no file.
  platform::FileStatus st;
  const std::error_code look = platform::file_status(app.files(), *real, st);
  if (platform::file_look_failed(look))
    throw core::HttpError(503, "err_art_file_unreadable", "art_file_unreadable");
  if (look) throw core::HttpError(404, "err_file_not_found");
  // Only artwork leaves through here: judged on the file the path leads to, by name and content.
  if (util::to_lower(real->extension().string()) != ".pdf") throw core::HttpError(404, "err_file_not_found");
  // A PDF that cannot be read is told as 503; one that fails the check for another reason gets the
  // same 404 as a missing file.
  const rip::PdfCheck checked = rip::validate_pdf_file(app.files(), *real);
  if (!checked.ok && checked.key == "err_pdf_unreadable") throw core::HttpError(503, "err_art_file_unreadable", "art_file_unreadable");
  if (!checked.ok) throw core::HttpError(404, "err_file_not_found");
  return core::Response::send_file(*real, "application/pdf");
}

}  // namespace

void register_art_file_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["get_art_files"] = [&app](core::Request&) { return get_art_files(app); };
  handlers["rescan_art_folder"] = [&app](core::Request& req) { return rescan_art_folder(app, req); };
  handlers["art_preview"] = [&app](core::Request& req) { return art_preview(app, req); };
}

}  // namespace tollmark::jobs
