/*
 * Serves a job's ripped file as a JSON description of its ink planes and as JPEG pictures. Both
 * handlers take the same path: load the job row, pick the page's file from it, resolve that text
 * inside the program's folders, parse the header, then get the planes from the shared
 * RippedPlaneCache. When the header is missing or the data is invalid, the info handler answers
 * `available` false with a reason, while the image handler answers with an error status.
 */
#include "jobs/history/ripped_view_routes.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/http.hpp"
#include "db/owned_paths.hpp"
#include "db/schema.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "jobs/history/route_body.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/render/substrates.hpp"
#include "preview/ripped/plane_cache.hpp"
#include "preview/ripped/print_simulation.hpp"
#include "preview/ripped/ripped_inputs.hpp"
#include "preview/ripped/unreadable_reply.hpp"
#include "util/log.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

namespace {

// Equal to the image handler's default `h`, so by default both handlers ask the plane cache for
// the same height.
constexpr int INFO_HEIGHT = 700;
constexpr int JPEG_QUALITY = 88;
constexpr const char* NO_ISI_REASON = "No readable ISI for this job";

// The query does not filter on removed_at, so a job marked as removed still has its ripped views.
std::optional<Json> job_row_for_ripped(core::App& app, const std::string& job_id) {
  core::Connection conn = db::get_db(app);
  return conn.query_one("SELECT id, isi_path, split_isi_paths, split_page_count, source_path FROM jobs WHERE id = ?",
                        {job_id});
}

// The page's ripped file as a local path when it is an existing regular file inside the program's
// folders (a row's path is a text anyone able to write the database chose). `unread` is set when
// the look at it failed (a disk or share that errors, or refuses this PC): a file not known to be
// missing.
std::optional<fs::path> readable_isi(core::App& app, const Json& row, int64_t page, bool* unread = nullptr) {
  const std::string text = job_isi_for_page(row, page);
  if (text.empty()) return std::nullopt;
  // The text has to pass through the owned folders before the disk is touched; the look below uses
  // the resolved path, not the row's text.
  auto p = db::OwnedFolders(app, db::FileAccess::read).resolve(text);
  if (!p) return std::nullopt;
  platform::FileStatus st;
  const std::error_code look = platform::file_status(app.files(), *p, st);
  // Set before the return below, because the caller gets nullopt both for a failed look and for an
  // absent file and can tell them apart by this flag alone.
  if (unread && platform::file_look_failed(look)) *unread = true;
  if (look) return std::nullopt;
  return p;
}

// True when the page's ripped file was not taken in because the disk did not let it be looked at
// (`unread`) or read: a file not known to be missing.
bool isi_unread(core::App& app, const std::optional<fs::path>& path, const std::optional<isi::IsiHeader>& header, bool unread) {
  // The extra read test runs only when a path was found but its header did not parse; a parsed
  // header already proves the file could be read.
  return unread || (path && !header && platform::read_fails(app.files(), *path));
}

// Used for the plane list and the empty list alike, so that the reply does not name spot4 in one
// and leave it out of the other.
Json without_spot4(const std::vector<std::string>& keys) {
  Json out = Json::array();
  for (const auto& k : keys)
    if (k != "spot4") out.push_back(k);
  return out;
}

core::Response api_job_ripped_info(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const int64_t page = req.query_int("page", 0);
  auto row = job_row_for_ripped(app, job_id);
  if (!row) return error_reply(app, req, 404, "err_job_not_found");
  auto unavailable = [](const std::string& reason) { return core::Response::json(Json{{"available", false}, {"reason", reason}}); };
  bool unread = false;
  auto path = readable_isi(app, *row, page, &unread);
  auto header = path ? isi::parse_isi_header(app.files(), *path, app.settings) : std::nullopt;
  // Has to come before the header test: an unread file has no header either and would otherwise be
  // reported as having no readable ISI.
  if (isi_unread(app, path, header, unread)) return preview::isi_unreadable_reply(app, req);
  if (!header) return unavailable(NO_ISI_REASON);
  preview::PlaneEntryPtr entry;
  try {
    // The page is clamped before the cast because it comes from the query as 64 bits: 4294967296
    // cast directly to a 32-bit int would turn into page 0.
    entry = app.service<preview::RippedPlaneCache>()->get_or_build(*path, *header, column_text(*row, "source_path"),
                                                                   static_cast<int>(std::clamp<int64_t>(page, INT32_MIN, INT32_MAX)),
                                                                   INFO_HEIGHT);
  } catch (const preview::InvalidIsiData& e) {
    log::warning("Ripped view unavailable for job " + job_id + ": " + e.what());
    // Invalid data is an answer about the file, so its text goes out as the reason; other
    // exceptions are logged as errors and answered with 500.
    return unavailable(e.what());
  } catch (const std::exception& e) {
    log::error("Ripped info error for job " + job_id + ": " + e.what());
    return error_reply(app, req, 500, "err_could_not_read_isi");
  }
  std::vector<std::string> keys;
  for (const auto& [k, img] : entry->images) keys.push_back(k);
  Json planes = without_spot4(keys);
  std::vector<std::string> plane_list = planes.get<std::vector<std::string>>();
  Json size = Json::array({0, 0});
  // The size is that of the first image in the entry, before spot4 is filtered out; with no images
  // it stays 0 by 0.
  if (!entry->images.empty()) size = Json::array({entry->images.front().second.width, entry->images.front().second.height});
  int64_t pages = 1;
  // A null, non-integer or zero page count is reported as one page.
  if (const auto& v = (*row)["split_page_count"]; v.is_number_integer() && v.get<int64_t>() != 0) pages = v.get<int64_t>();
  Json out = Json::object();
  out["available"] = true;
  out["planes"] = planes;
  out["labels"] = preview::ripped_plane_labels(plane_list, isi::machine_profile(app.settings).display);
  out["empty"] = without_spot4(entry->empty);
  out["size"] = size;
  out["pages"] = pages;
  // Sends the bare file name, so the reply does not show the folder the file lies in.
  out["isi"] = path->filename().string();
  out["orientation"] = entry->orientation;
  return core::Response::json(out);
}

core::Response api_job_ripped_image(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const int64_t page = req.query_int("page", 0);
  std::string channel = req.query_arg("channel");
  if (channel.empty()) channel = "composite";
  std::string substrate = req.query_arg("substrate");
  if (substrate.empty()) substrate = "white";
  // Limits the height a request can ask for: `h` of 5000 renders at 1600 and `h` of 50 at 200.
  const int height = static_cast<int>(std::clamp<int64_t>(req.query_int("h", 700), 200, 1600));
  auto row = job_row_for_ripped(app, job_id);
  if (!row) return error_reply(app, req, 404, "err_job_not_found");
  bool unread = false;
  auto path = readable_isi(app, *row, page, &unread);
  auto header = path ? isi::parse_isi_header(app.files(), *path, app.settings) : std::nullopt;
  if (isi_unread(app, path, header, unread)) return preview::isi_unreadable_reply(app, req);
  if (!header) return error_reply(app, req, 404, "err_no_readable_isi_for_job");
  // Checked ahead of the plane build, so an unknown substrate costs no rendering.
  if (!preview::validate_substrate(substrate)) return error_reply(app, req, 400, "err_invalid_substrate");
  preview::PlaneEntryPtr entry;
  try {
    entry = app.service<preview::RippedPlaneCache>()->get_or_build(*path, *header, column_text(*row, "source_path"),
                                                                   static_cast<int>(std::clamp<int64_t>(page, INT32_MIN, INT32_MAX)),
                                                                   height);
  } catch (const preview::InvalidIsiData& e) {
    return core::Response::json(Json{{"error", e.what()}, {"code", "invalid_isi_data"}}, 422);
  } catch (const std::exception& e) {
    log::error("Ripped image error for job " + job_id + ": " + e.what());
    return error_reply(app, req, 500, "err_could_not_read_isi");
  }
  // An unknown channel shows up only here, as a null image, because the planes a file has are not
  // known until the entry is built.
  auto image = preview::ripped_view_image(*entry, channel, substrate);
  if (!image) return error_reply(app, req, 400, "err_unknown_channel");
  core::Response r;
  r.status = 200;
  r.body = preview::encode_jpeg(preview::to_rgb(*image), JPEG_QUALITY);
  r.set_header("Content-Type", "image/jpeg");
  // The URL names a job and a page, not the file's content, so a stored copy could outlive a
  // change of the row's file.
  r.set_header("Cache-Control", "no-store");
  return r;
}

}  // namespace

// With two split paths, page 0 gives the first and page 1 the second; page 2, page -1 or an empty
// entry falls back to the row's isi_path.
std::string job_isi_for_page(const Json& row, int64_t page_num) {
  Json split = Json::array();
  // The contains test must come first, since operator[] on a const object may not be asked for a
  // missing key.
  if (row.contains("split_isi_paths") && row["split_isi_paths"].is_string())
    split = db::json_list(std::string_view(row["split_isi_paths"].get_ref<const std::string&>()));
  if (split.is_array() && page_num >= 0 && page_num < static_cast<int64_t>(split.size())) {
    const Json& v = split[static_cast<size_t>(page_num)];
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  }
  return column_text(row, "isi_path");
}

// The handlers hold `app` by reference, so the App must outlive the handler table.
void register_ripped_view_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_job_ripped_info"] = [&app](core::Request& req) { return api_job_ripped_info(app, req); };
  handlers["api_job_ripped_image"] = [&app](core::Request& req) { return api_job_ripped_image(app, req); };
}

}  // namespace tollmark::jobs
