/*
 * Answers two requests about a ripped file without a job: a JSON description of its ink planes,
 * and a JPEG of one channel or of the composite. Both go through shown_file, which turns the item
 * id into a path and time or into a ready refusal, and both take their planes from the shared
 * plane cache. The image route works from cheap to costly: the ETag, the memory cache, the disk
 * cache for thumbnails, and last a render whose result fills those caches.
 */
#include "rip/publish/unassigned_ripped_routes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "core/http.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/render/preview_heights.hpp"
#include "preview/render/substrates.hpp"
#include "preview/render/thumb_disk_cache.hpp"
#include "preview/ripped/plane_cache.hpp"
#include "preview/ripped/ripped_inputs.hpp"
#include "preview/ripped/unreadable_reply.hpp"
#include "rip/publish/unassigned_routes.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "rip/presets/route_support.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

// Equal to the image route's default height, so for a full-size view at that default both routes
// ask the plane cache with the same arguments.
constexpr int INFO_HEIGHT = 700;
constexpr int JPEG_QUALITY = 88;

core::Response error_json(core::App& app, const core::Request& req, int status, const std::string& key) {
  Json body{{"error", translate(app, key, &req)}};
  body["code"] = core::error_code_for(key, status);
  return core::Response::json(body, status);
}

// The ripped file an item id shows, with its time; or, in `refused`, 503 when a look at it failed
// (a file not known to be missing) and 404 when there is none.
struct ShownFile {
  std::string path;
  double mtime = 0;
  std::optional<core::Response> refused;
};

ShownFile shown_file(core::App& app, const core::Request& req, const std::string& id) {
  ShownFile out;
  // The file is looked at twice, once while the id is resolved and once here for its time. If it
  // vanishes in between, the second look reports it missing and the answer is 404.
  bool unread = false;
  auto path = unassigned_isi_for_ripped(app, id, &unread);
  platform::FileStatus st;
  const std::error_code look = path ? platform::file_status(app.files(), *path, st) : std::error_code();
  // Tested before the 404 case, because a failed look also leaves the path empty and would
  // otherwise be told as not found.
  if (unread || platform::file_look_failed(look)) {
    out.refused = preview::isi_unreadable_reply(app, req);
  } else if (!path || look) {
    out.refused = error_json(app, req, 404, "err_not_found");
  } else {
    out.path = *path;
    out.mtime = preview::mtime_seconds(st);
  }
  return out;
}

// Drops the spot4 key and keeps the order of the rest: a, spot4, b becomes a, b.
Json without_spot4(const std::vector<std::string>& keys) {
  Json out = Json::array();
  for (const auto& k : keys)
    if (k != "spot4") out.push_back(k);
  return out;
}

int page_arg(const core::Request& req) {
  // Clamped while still 64 bits wide, so the cast cannot wrap: a page of 5000000000 becomes
  // 2147483647 and not some unrelated number.
  return static_cast<int>(std::clamp<int64_t>(req.query_int("page", 0), INT32_MIN, INT32_MAX));
}

core::Response api_unassigned_ripped_info(core::App& app, core::Request& req) {
  const std::string id = req.param("item_id");
  const int page = page_arg(req);
  const ShownFile shown = shown_file(app, req, id);
  if (shown.refused) return *shown.refused;
  const std::string& path = shown.path;
  auto unavailable = [](const std::string& reason) { return core::Response::json(Json{{"available", false}, {"reason", reason}}); };
  auto header = isi::parse_isi_header(app.files(), path, app.settings);
  // A missing header can mean a disk that does not let the file be read or content that is no ISI.
  // The first gets the unreadable reply, the second an answer with available set to false.
  if (!header && platform::read_fails(app.files(), path)) return preview::isi_unreadable_reply(app, req);
  if (!header) return unavailable("No readable ISI");
  preview::PlaneEntryPtr entry;
  try {
    // The narrower exception is caught first: bad data in the file is an expected answer with its
    // reason, while other errors are logged and answered with 500.
    entry = app.service<preview::RippedPlaneCache>()->get_or_build(path, *header, "", page, INFO_HEIGHT);
  } catch (const preview::InvalidIsiData& e) {
    log::warning("Ripped view unavailable for unassigned " + id + ": " + e.what());
    return unavailable(e.what());
  } catch (const std::exception& e) {
    log::error("Ripped info error for unassigned " + id + ": " + e.what());
    return error_json(app, req, 500, "err_could_not_read_isi");
  }
  std::vector<std::string> keys;
  for (const auto& [k, img] : entry->images) keys.push_back(k);
  Json planes = without_spot4(keys);
  Json size = Json::array({0, 0});
  // The first plane stands for the size of the view; without planes the size stays 0 by 0.
  if (!entry->images.empty()) size = Json::array({entry->images.front().second.width, entry->images.front().second.height});
  Json out = Json::object();
  out["available"] = true;
  out["planes"] = planes;
  out["labels"] = preview::ripped_plane_labels(planes.get<std::vector<std::string>>(), isi::machine_profile(app.settings).display);
  out["empty"] = without_spot4(entry->empty);
  out["size"] = size;
  out["pages"] = 1;
  out["isi"] = fs::path(path).filename().string();
  out["orientation"] = entry->orientation;
  out["mtime"] = shown.mtime;
  out["ripped_at"] = util::format_local(shown.mtime, "%Y-%m-%d %H:%M:%S");
  return core::Response::json(out);
}

core::Response api_unassigned_ripped_image(core::App& app, core::Request& req) {
  const std::string id = req.param("item_id");
  const int page = page_arg(req);
  std::string channel = req.query_arg("channel");
  if (channel.empty()) channel = "composite";
  std::string substrate = req.query_arg("substrate");
  if (substrate.empty()) substrate = "white";
  // A thumbnail request puts the thumbnail marker in h instead of a number. Otherwise h is held
  // between 200 and 1600, so 50 gives 200 and 5000 gives 1600, which bounds the cost of a render.
  const bool thumb = req.has_query("h") && preview::is_thumb(Json(req.query_arg("h")));
  const int height = static_cast<int>(std::clamp<int64_t>(req.query_int("h", 700), 200, 1600));
  const Json height_key = thumb ? Json(preview::THUMB) : Json(height);

  const ShownFile shown = shown_file(app, req, id);
  if (shown.refused) return *shown.refused;
  const std::string& path = shown.path;
  if (!preview::validate_substrate(substrate)) return error_json(app, req, 400, "err_invalid_substrate");

  // Holds each request value that changes the picture. A new query option that alters the image
  // must be added here, or the caches and the ETag would hand out the wrong one.
  const Json key = Json::array({"ripped", platform::normalize_path(path), page, channel, substrate, height_key});
  // The file's time is part of the tag, so a rip rewritten at the same path with a new time is
  // sent again in place of a 304.
  const std::string etag = preview::preview_etag(Json::array({key, shown.mtime}));
  if (preview::preview_etag_matches(req.header("If-None-Match"), etag)) return preview::preview_not_modified(etag);

  const auto start = std::chrono::steady_clock::now();
  std::string source = "cache";
  auto memory = app.service<preview::PreviewMemoryCache>();
  std::string bytes;
  if (auto hit = memory->get(key, path)) bytes = std::move(hit->first);
  auto disk = app.service<preview::ThumbDiskCache>();
  if (bytes.empty() && thumb) {
    if (auto hit = disk->get(key, path)) bytes = std::move(*hit);
    // Set even when the disk has nothing; the render branch below then corrects it.
    source = "disk";
  }
  if (bytes.empty()) {
    source = "render";
    auto header = isi::parse_isi_header(app.files(), path, app.settings);
    if (!header && platform::read_fails(app.files(), path)) return preview::isi_unreadable_reply(app, req);
    if (!header) return error_json(app, req, 404, "err_could_not_read_isi");
    preview::PlaneEntryPtr entry;
    auto planes = app.service<preview::RippedPlaneCache>();
    try {
      entry = thumb ? planes->planes_for_thumb(path, *header) : planes->get_or_build(path, *header, "", page, height);
    } catch (const preview::InvalidIsiData& e) {
      return core::Response::json(Json{{"error", e.what()}, {"code", "invalid_isi_data"}}, 422);
    } catch (const std::exception& e) {
      log::error("Ripped image error for unassigned " + id + ": " + e.what());
      return error_json(app, req, 500, "err_could_not_read_isi");
    }
    // The channel is checked only here, by the view coming back empty. An unknown one returns
    // before the caches are filled, so no entry is stored for it.
    auto image = preview::ripped_view_image(*entry, channel, substrate);
    if (!image) return error_json(app, req, 400, "err_unknown_channel");
    preview::Image rgb = preview::to_rgb(*image);
    if (thumb) {
      // Each side is rounded and kept at 1 pixel or more. At a scale of 0.1, an image of 1000 by 4
      // becomes 100 by 1, where plain rounding would give a height of 0.
      const double s = preview::thumb_scale(rgb.width, rgb.height);
      const int w = std::max(1, static_cast<int>(std::nearbyint(rgb.width * s)));
      const int h = std::max(1, static_cast<int>(std::nearbyint(rgb.height * s)));
      rgb = preview::resize_lanczos(rgb, w, h);
    }
    bytes = preview::encode_jpeg(rgb, JPEG_QUALITY);
    if (thumb) disk->put(key, path, bytes);
  }
  // Disk hits and fresh renders are both kept in memory for the next request. This must come
  // before the bytes are moved into the response body.
  if (source != "cache") memory->put(key, path, bytes, "image/jpeg");
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  core::Response r;
  r.status = 200;
  r.body = std::move(bytes);
  r.set_header("Content-Type", "image/jpeg");
  r.set_header("ETag", etag);
  r.set_header("Cache-Control", preview::PREVIEW_CACHE_CONTROL);
  r.set_header("Server-Timing",
               "total;dur=" + std::to_string(static_cast<long long>(std::nearbyint(ms))) + ", source;desc=\"" + source + "\"");
  return r;
}

}  // namespace

// The flag is only ever set to true here, so the caller must start it as false.
std::optional<std::string> unassigned_isi_for_ripped(core::App& app, const std::string& item_id, bool* unread) {
  if (item_id.starts_with("older:")) {
    ResolvedItem r = resolve_unassigned_id(app, Json(item_id));
    if (unread && r.error == "unreadable") *unread = true;
    if (!r.error.empty() || r.path.empty()) return std::nullopt;
    return r.path;
  }
  // Rows are read directly and not through resolve_unassigned_id, which drops the record of a file
  // that is gone; a mere view must not do that.
  std::optional<Json> row;
  try {
    row = get_unassigned_row(app, item_id);
  } catch (const std::exception& e) {
    log::warning("Unassigned ripped lookup failed for " + item_id + ": " + e.what());
    return std::nullopt;
  }
  // A row already sent or deleted no longer has a file to show here.
  if (!row || !(*row).contains("status") || (*row)["status"] != "unassigned") return std::nullopt;
  const Json& p = (*row)["path"];
  // A path that is not text becomes empty and so fails the extension test below.
  const std::string text = p.is_string() ? p.get<std::string>() : std::string();
  if (!util::to_lower(text).ends_with(".isi")) return std::nullopt;
  const fs::path local = platform::local_path(text);
  platform::FileStatus st;
  if (const std::error_code look = platform::file_status(app.files(), local, st)) {
    if (unread && platform::file_look_failed(look)) *unread = true;
    return std::nullopt;
  }
  return local.string();
}

void register_unassigned_ripped_routes(core::App& app, core::HandlerMap& handlers) {
  // The handlers keep a reference to the app, so it must outlive the handler map.
  handlers["api_unassigned_ripped_info"] = [&app](core::Request& req) { return api_unassigned_ripped_info(app, req); };
  handlers["api_unassigned_ripped_image"] = [&app](core::Request& req) { return api_unassigned_ripped_image(app, req); };
}

}  // namespace tollmark::rip
