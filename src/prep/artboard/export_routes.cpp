/*
 * Builds an artboard's print PDF, keeps it in the artboard's folder under one fixed name and later
 * sends it under a name of the caller's choice. The export reads the job, holds room for an upper
 * bound, then composes, attaches the spot masks, verifies and renames, in that order on one
 * temporary file. The download builds nothing. The two are tied by the file "prepped.pdf" and by
 * the URL, whose file name is cleaned again on the way back because a query can carry any text.
 */
#include "prep/artboard/export_routes.hpp"
#include "prep/artboard/job_request.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/write_refusal.hpp"
#include "isi/rip_tokens.hpp"
#include "platform/atomic_file.hpp"
#include "prep/artboard/artboard_store.hpp"
#include "prep/artboard/composite.hpp"
#include "prep/artboard/element_masks.hpp"
#include "prep/artboard/request_reading.hpp"
#include "prep/autoprep/lenient_body.hpp"
#include "prep/layer_masks.hpp"
#include "prep/leftover_files.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_masks.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "web/attachment.hpp"
#include "web/request_text.hpp"
#include "web/stored_share.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// Counts the stem alone, so a full name with ".pdf" reaches 144 characters.
constexpr size_t EXPORT_STEM_MAX = 140;

std::string percent_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, so that bytes above 127 are valid for isalnum and give two digits of 0 to
  // 15. A space is 32: 32 >> 4 is 2 and 32 & 15 is 0, hence "%20".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string safe_export_filename(const Json& value, const std::string& fallback) {
  // A value that is no string is taken as its JSON text, so the number 12 ends as "12.pdf".
  std::string text = util::truthy(value) ? (value.is_string() ? value.get<std::string>() : value.dump()) : fallback;
  // Only the last part of a path stays: "C:\jobs\front.pdf" becomes "front.pdf". The next line
  // handles "C:front.pdf", which has a drive but no slash.
  if (auto slash = text.find_last_of("/\\"); slash != std::string::npos) text = text.substr(slash + 1);
  if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') text = text.substr(2);
  std::string name = isi::safe_file_name(util::trim(text));
  if (name.empty()) name = fallback;
  const auto lower = util::to_lower(name);
  // The comparison ignores case and the name keeps its own: "Front.PDF" stays, "front.ai" becomes
  // "front.ai.pdf".
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".pdf") != 0) name += ".pdf";
  const size_t dot = name.rfind('.');
  // A dot in first place starts no extension; such a name is taken whole as the stem and gets
  // ".pdf" below.
  std::string stem = dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == 0 || dot == std::string::npos ? "" : name.substr(dot);
  // Cutting the stem and not the whole name keeps the extension on long names.
  if (stem.size() > EXPORT_STEM_MAX) stem.resize(EXPORT_STEM_MAX);
  if (stem.empty()) stem = "Quarvel_PrePress";
  if (ext.empty()) ext = ".pdf";
  return stem + ext;
}

core::Response artboard_export(core::App& app, core::Request& req) {
  const std::string artboard_id = req.param("artboard_id");
  auto dir = existing_artboard_dir(app, artboard_id);
  if (!dir) return artboard_error(app, req, "err_unknown_artboard", 404);
  ArtboardJob job;
  if (auto refused = read_job_or_refuse(app, req, autoprep_body(req), artboard_id, job)) return *refused;

  const fs::path output = *dir / "prepped.pdf";
  // What the export may take at most (the composite, the one-element composites its masks are
  // drawn from, one at a time, and the masks) is asked of a LAN device's share and of the disk
  // before anything is built; what the new file adds to the former one stays counted.
  const std::optional<uint64_t> former = platform::file_size(app.files(), output);
  auto hold = web::StoredHold::ask(
      app, req,
      [&] {
        // With a composite bound of 30 MB and masks of 5 MB this asks for 65 MB.
        return 2 * composite_bytes_at_most(app, artboard_id, job.elements) +
               spot_masks_bytes_at_most(job.width_in, job.height_in, AUTO_LAYER_DPI);
      },
      *dir);
  // Built whole beside the export file, then renamed into place: a failed export leaves the
  // former file and a download never sees a half-written one.
  const fs::path building = *dir / ("prepped.pdf." + util::new_hex12() + ".tmp");
  std::optional<Json> summary;
  Json verify;
  uintmax_t size = 0;
  // Set by grow instead of thrown, because a refusal thrown inside the try would be caught below
  // and answered as a failed export.
  const char* refused = nullptr;
  try {
    build_composite(app, artboard_id, job.width_in, job.height_in, job.elements, building, job.band);
    summary = attach_element_spot_masks(app, artboard_id, job.width_in, job.height_in, job.elements, *dir,
                                        AUTO_LAYER_DPI, job.band, building);
    // The result is only reported in the answer; its content does not decide whether the file is
    // renamed.
    verify = engine_verify_prepped(app, building);
    platform::FileStatus built;
    if (const std::error_code ec = app.files().status(building, built)) throw fs::filesystem_error("cannot look at", building, ec);
    // Measured after the plates are attached, as the hold, the final count and the answer all use
    // the finished size.
    size = built.size;
    // A file larger than was asked for (an engine's masks) asks the rest before it takes its name.
    if (size > hold->counted()) hold->grow(size - hold->counted(), *dir, &refused);
    if (!refused) platform::throw_if_failed(platform::rename_durably(app.files(), building, output));
  } catch (const platform::WriteFailed& e) {
    remove_leftover(app.files(), building, "Artboard export");
    throw core::write_refusal(e.error(), "Artboard export");
  } catch (const core::HttpError& e) {
    remove_leftover(app.files(), building, "Artboard export");
    return invalid_payload(app, req, e);
  } catch (const std::length_error&) {
    // Must come before the general handler: masks above the raster limit are answered with 413,
    // not as a failed export.
    remove_leftover(app.files(), building, "Artboard export");
    return layers_too_large(app, req);
  } catch (const std::exception& e) {
    remove_leftover(app.files(), building, "Artboard export");
    spdlog::error("Export failed: {}", e.what());
    return artboard_failure(app, req, "err_artboard_export_failed", e.what());
  }
  if (refused) {
    remove_leftover(app.files(), building, "Artboard export");
    web::throw_stored_refusal(refused);
  }
  // Keeps the growth alone: a 12 MB file over a former 10 MB counts 2 MB more, a 7 MB one adds 0,
  // and a first export counts in full.
  hold->keep(former ? (size > *former ? size - *former : 0) : size, !former);
  Json out = Json::object();
  out["download_url"] = "/api/autoprep/artboard/" + artboard_id + "/download?filename=" + percent_encode(job.filename);
  out["filename"] = job.filename;
  out["size_bytes"] = size;
  // An attach answer that is absent or has no plates gives an empty list.
  out["spot_plates"] = summary && summary->contains("plates") ? (*summary)["plates"] : Json::array();
  out["verify"] = verify;
  return core::Response::json(out);
}

core::Response artboard_download(core::App& app, core::Request& req) {
  const std::string artboard_id = req.param("artboard_id");
  auto dir = artboard_dir(app, artboard_id);
  if (!dir) return artboard_error(app, req, "err_bad_id", 400);
  // An artboard without an export is answered as not exported yet, also when its folder does not
  // exist.
  const fs::path out = *dir / "prepped.pdf";
  if (!platform::is_file(app.files(), out)) return artboard_error(app, req, "err_not_exported_yet", 404);
  const std::string asked = req.query_arg("filename");
  const std::string name = safe_export_filename(asked.empty() ? Json("artboard_" + artboard_id + ".pdf") : Json(asked));
  auto res = core::Response::send_file(out, "application/pdf");
  res.set_header("Content-Disposition", web::attachment_disposition(name));
  return res;
}

}  // namespace tollmark::prep
