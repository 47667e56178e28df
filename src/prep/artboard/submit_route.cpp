/*
 * Turns an artboard into a print job. The request and preset are checked first, so a refusal costs
 * no PDF work; then the PDF is built with its spot masks, archived in the library and handed as a
 * copy to rip::send_pdf, whose answer is reshaped for the caller. State is held by scope: the
 * working PDF outlives both stages, the copy lives for the send alone, and the archived source
 * stays merely held until a 200 answer lets it be kept.
 */
#include "prep/artboard/submit_route.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/write_refusal.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "isi/rip_tokens.hpp"
#include "parts/printer_folders.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "prep/artboard/artboard_store.hpp"
#include "prep/artboard/composite.hpp"
#include "prep/artboard/element_masks.hpp"
#include "prep/artboard/export_routes.hpp"
#include "prep/artboard/job_request.hpp"
#include "prep/artboard/request_reading.hpp"
#include "prep/autoprep/lenient_body.hpp"
#include "prep/layer_masks.hpp"
#include "prep/leftover_files.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_masks.hpp"
#include "rip/submit/upload_route.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "web/request_text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// Without a `code` the status gives one.
core::Response refusal(std::string text, int status = 400, const std::string& code = "",
                       const Json& extra = Json::object()) {
  Json body{{"error", std::move(text)}, {"code", code.empty() ? core::error_code_for("", status) : code}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return core::Response::json(body, status);
}

// The name sent out ends in .pdf whatever came in: an empty name gives autoprep.pdf, a name ending
// in .PDF is left alone, and one ending in .png gets .pdf after it. Emptiness is tested again
// after cleaning, as nothing may be left of the name.
std::string send_file_name(const std::string& filename) {
  std::string safe = isi::safe_file_name(filename.empty() ? "autoprep.pdf" : filename);
  if (safe.empty()) safe = "autoprep.pdf";
  if (!util::to_lower(safe).ends_with(".pdf")) safe += ".pdf";
  return safe;
}

// The name a job is recorded under: the preset's name, or its id when it has none.
std::string preset_name_or_id(const Json& preset, const std::string& preset_id) {
  const std::string name = util::get_text(preset, "name", "");
  return name.empty() ? preset_id : name;
}

}  // namespace

core::Response artboard_submit(core::App& app, core::Request& req) {
  const std::string artboard_id = req.param("artboard_id");
  auto dir = existing_artboard_dir(app, artboard_id);
  if (!dir) return artboard_error(app, req, "err_unknown_artboard", 404);
  const Json body = autoprep_body(req);
  const Json preset_value = body.contains("preset_id") ? body["preset_id"] : Json();
  // A preset id that is missing, not a string or just blanks becomes the empty string here, so one
  // refusal covers them all.
  const std::string preset_id = util::trim(util::truthy(preset_value) && preset_value.is_string() ? preset_value.get<std::string>() : "");
  if (preset_id.empty()) return artboard_error(app, req, "err_choose_print_preset_first", 400);

  ArtboardJob job;
  if (auto refused = read_job_or_refuse(app, req, body, artboard_id, job, false)) return *refused;
  if (job.elements.empty()) return artboard_error(app, req, "err_artboard_is_empty", 400);

  // The preset is checked before anything is built or sent.
  auto preset = rip::find_preset(app, preset_id);
  if (!preset) return refusal("Unknown preset", 400, "preset_not_found");
  if (rip::preset_unavailable(*preset)) return refusal(web::tr(app, &req, "err_preset_hidden_unavailable"));
  const std::string preset_name = preset_name_or_id(*preset, preset_id);
  if (!rip::preset_resolution_ok(*preset)) return refusal("Preset '" + preset_name + "' has no resolution set");
  // Refused before anything is built.
  if (auto refused = parts::no_part_send_error(app, *preset, "", &req)) return refusal(*refused, 400, "no_folder");

  // The random part keeps two submits of one artboard from writing to the same working file. It is
  // declared ahead of both try blocks because the send stage still reads built.path.
  RemovedAtEnd built{app.files(), *dir / ("submit_" + util::uuid4_hex().substr(0, 8) + ".pdf"), "AutoPrep submit"};
  const std::string safe_fn = send_file_name(job.filename);
  try {
    build_composite(app, artboard_id, job.width_in, job.height_in, job.elements, built.path, job.band);
    attach_element_spot_masks(app, artboard_id, job.width_in, job.height_in, job.elements, *dir, AUTO_LAYER_DPI,
                              job.band, built.path);
  } catch (const core::HttpError& e) {
    // The field named by the error is quoted, or its key when there is none; in that case the
    // reply carries no `field` either.
    const std::string field = e.extra.contains("field") ? e.extra["field"].get<std::string>() : e.key;
    return refusal("invalid value for " + field, 400, e.code.empty() ? core::error_code_for(e.key, e.status) : e.code,
                   e.extra.contains("field") ? Json{{"field", field}} : Json::object());
  } catch (const std::length_error&) {
    // std::length_error is itself a std::exception, so it has to be caught ahead of the general
    // handler or it would be answered with a 500.
    return layers_too_large(app, req);
  } catch (const platform::WriteFailed& e) {
    throw core::write_refusal(e.error(), "AutoPrep submit");
  } catch (const std::exception& e) {
    spdlog::error("AutoPrep submit failed: {}", e.what());
    return artboard_error(app, req, "err_autoprep_send_failed", 500);
  }

  core::Response sent;
  db::HeldLibraryObject kept_source(app);  // taken back unless the send is taken
  try {
    const fs::path temp_dir = app.paths.base_dir / "_temp";
    platform::throw_if_failed(platform::make_folders(app.files(), temp_dir));
    RemovedAtEnd copy{app.files(), temp_dir / (util::uuid4_hex().substr(0, 8) + "_" + safe_fn), "AutoPrep submit"};
    // The source is kept in the library before anything is sent (see finalize).
    platform::throw_if_failed(platform::copy_file_atomic(app.files(), built.path, copy.path));
    const std::string archived = kept_source.hold(db::library_put_ex(app, built.path.string(), safe_fn));
    const std::string category = parts::send_category(*preset, "");
    rip::SendInput in;
    in.file = copy.path;
    in.filename = safe_fn;
    in.preset = *preset;
    // Overwritten with the settled name, so a preset without one goes out under its id.
    in.preset["name"] = preset_name;
    in.part = category;
    in.req = &req;
    // The source is already archived, so the callback ignores its argument and hands back what
    // hold returned.
    in.keep_source = [archived](const std::string&) { return archived; };
    sent = rip::send_pdf(app, in);
  } catch (const platform::WriteFailed& e) {
    throw core::write_refusal(e.error(), "AutoPrep submit");
  } catch (const core::HttpError&) {
    throw;  // the send's own refusal (a full hot folder is 507), told as it is
  } catch (const std::exception& e) {
    spdlog::error("AutoPrep submit failed: {}", e.what());
    return artboard_error(app, req, "err_autoprep_send_failed", 500);
  }
  // A 503 goes back untouched. Other failures become a 400 with just the error text: a 409 whose
  // `error` is "busy" is answered as a 400 saying "busy", and a body that is no JSON object is
  // quoted whole.
  if (sent.status == 503) return sent;
  if (sent.status != 200) {
    Json failure = Json::parse(sent.body, nullptr, false);
    return refusal(failure.is_object() ? util::get_text(failure, "error", sent.body) : sent.body);
  }
  // Kept before the reply is read: the job has been taken by now, so its source must stay even if
  // something below throws.
  kept_source.keep();
  Json reply = Json::parse(sent.body, nullptr, false);
  Json out = Json::object();
  // A reply with an `entry` is unpacked, its entry becoming the job and a missing page count read
  // as 1; otherwise the whole reply is the job.
  if (reply.is_object() && reply.contains("entry")) {
    out["split"] = true;
    out["page_count"] = reply.value("page_count", Json(1));
    out["original_filename"] = reply.value("original_filename", Json(safe_fn));
    out["job"] = reply["entry"];
  } else {
    out["job"] = reply;
  }
  out["ok"] = true;
  spdlog::info("AutoPrep sent: {} -> job {}, preset={}", safe_fn, util::get_text(out["job"], "id", ""),
               preset_name);
  return core::Response::json(out);
}

}  // namespace tollmark::prep
