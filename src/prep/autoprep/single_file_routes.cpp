// Answers the upload, mask and prep requests for a single artwork file. Upload stores the artwork
// as a PDF under a new file id and returns a preview; mask renders one spot layer from that PDF as
// an overlay; prep writes a layered copy and returns its download address. The stored source is
// what links the three, so upload comes first and the other two answer 404 without it. Upload and
// mask render under the app's render lock, while prep holds a guard per file id. The macro below
// must stay ahead of the qpdf headers, which read it when included.
#define POINTERHOLDER_TRANSITION 4
#include "prep/autoprep/single_file_routes.hpp"

#include <qpdf/QPDF.hh>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/write_refusal.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "prep/auto_layers.hpp"
#include "prep/autoprep/layer_overlays.hpp"
#include "prep/autoprep/lenient_body.hpp"
#include "prep/autoprep/part_library.hpp"
#include "prep/autoprep/working_files.hpp"
#include "prep/engine_bridge.hpp"
#include "prep/layer_masks.hpp"
#include "prep/leftover_files.hpp"
#include "prep/spot_masks.hpp"
#include "prep/working_set.hpp"
#include "preview/rasteriser.hpp"
#include "preview/render/image_codec.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "web/form_upload.hpp"
#include "web/path_free_text.hpp"
#include "web/request_text.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// Carries two things: the text for the user and a code for the page to act on. Without an explicit
// code, one is derived from the status.
core::Response error_reply(std::string text, int status, const char* code = nullptr) {
  Json body{{"error", std::move(text)}};
  body["code"] = code ? std::string(code) : core::error_code_for("", status);
  return core::Response::json(body, status);
}
// A 500 that says in the page's language what failed, with the failure's own words (the program's
// folders left out of them) in its "{e}".
core::Response failure_reply(core::App& app, const core::Request& req, const char* key, const std::string& detail) {
  return error_reply(util::replace_all(web::tr(app, &req, key), "{e}", web::without_program_paths(app, detail)), 500);
}

void remove_quietly(const core::App& app, const fs::path& p) { remove_leftover(app.files(), p, "AutoPrep file"); }

// At most `hi`, then at least `lo`: not-a-number ends at `hi`.
double clamp_high_first(double v, double lo, double hi) {
  // The negated test is deliberate: a comparison with not-a-number is false, so it enters the
  // branch and becomes `hi`. Written as `v > hi`, it would slip through.
  if (!(v <= hi)) v = hi;
  return std::max(v, lo);
}

// A page size field of the upload form: 4.0 when missing or empty, else the number ("nan" and
// "inf" included) clamped; any other text is refused naming the field.
double form_inches(const core::Request& req, const char* key, double hi) {
  auto it = req.form.find(key);
  if (it == req.form.end() || it->second.empty()) return 4.0;
  auto v = util::parse_double(util::trim(it->second));
  if (!v) core::refuse_field(key);
  // With a limit of 48, "0.2" gives 0.5, and both "inf" and "nan" give 48.
  return clamp_high_first(*v, 0.5, hi);
}

long long offset_px(const Json& body, const char* key, long long fallback) {
  // The clamp covers the fallback as well, so a default above the cap is lowered to it.
  return std::clamp<long long>(core::body_integer(body, key, fallback), 0, AUTOPREP_MAX_OFFSET_PX);
}

double percent(const Json& body, const char* key, double fallback) {
  return std::clamp(core::body_number(body, key, fallback), 0.0, 100.0);
}

// Compares exactly, so the extension must already be lower-cased and include its dot.
bool is_raster_extension(const std::string& ext) { return ext == ".png" || ext == ".jpg" || ext == ".jpeg"; }

// Keeps the page size in points beside the pixels, so that upload can report inches from the PDF
// itself and not from the rounded pixel count.
struct Preview {
  double width_pt = 0, height_pt = 0;
  preview::Image image;
};

// The first page at the preview resolution on white, under the render lock.
Preview render_preview(core::App& app, const fs::path& pdf) {
  // Declared before the document, so it is released after it: opening, rendering and closing all
  // happen under the lock.
  std::lock_guard lock(app.render_lock);
  auto doc = preview::open_raster_document(pdf);
  if (doc->page_count() < 1) throw std::runtime_error("the PDF has no pages");
  Preview p;
  p.width_pt = doc->page_width(0);
  p.height_pt = doc->page_height(0);
  // PDF pages are measured in points, 72 to the inch: 180 / 72 is 2.5, so a page 612 points wide
  // renders about 1530 pixels wide.
  const double scale = AUTOPREP_PREVIEW_DPI / 72.0;
  auto box = doc->page_pixels(0, scale);
  // Comes before the render, so an oversized page is stopped before its bitmap is made.
  check_raster_size(box.x1 - box.x0, box.y1 - box.y0);
  auto bmp = doc->render(0, scale, preview::RenderMode::View);
  p.image = preview::Image(bmp.width, bmp.height, 3);
  if (bmp.channels == 3) {
    p.image.pixels = std::move(bmp.pixels);
  } else {
    // Brings other channel counts to three. A one-channel bitmap repeats its grey value in all
    // three places, and a fourth channel is dropped.
    for (size_t i = 0, n = static_cast<size_t>(bmp.width) * bmp.height; i < n; ++i)
      for (int c = 0; c < 3; ++c) p.image.pixels[i * 3 + c] = bmp.pixels[i * bmp.channels + std::min(c, bmp.channels - 1)];
  }
  return p;
}

}  // namespace

// Checks the name, type and form fields before storing anything, turns the upload into the source
// PDF, then renders it. The file id is returned only once that render has succeeded; a failure on
// the way deletes both the temporary file and the source.
core::Response autoprep_upload(core::App& app, core::Request& req) {
  if (!app.rasteriser_available) return error_reply(web::tr(app, &req, "err_pdf_and_image_libs_required"), 500);
  const core::UploadedFile* file = req.file("file");
  if (!file) {
    // A file part sent without a file name arrives as a form field.
    if (req.form.count("file")) return error_reply(web::tr(app, &req, "err_no_file_selected"), 400);
    return error_reply(web::tr(app, &req, "err_no_file_provided"), 400);
  }
  if (file->filename.empty()) return error_reply(web::tr(app, &req, "err_no_file_selected"), 400);
  web::check_upload_name(file->filename);
  const std::string ext = lower_extension(file->filename);
  if (ext != ".pdf" && !is_raster_extension(ext))
    return error_reply(web::tr(app, &req, "err_supported_formats_pdf_png_jpg"), 400);
  // Read before the upload is stored, so a refused field leaves no file behind. Only the image
  // branch uses the two sizes; a PDF keeps its own page size.
  const double width_in = form_inches(req, "width_in", 48.0);
  const double height_in = form_inches(req, "height_in", 96.0);

  const std::string file_id = util::new_hex12();
  const AutoprepPaths paths = autoprep_paths(app, file_id);
  platform::throw_if_failed(platform::make_folders(app.files(), autoprep_temp_dir(app)));
  // The fresh id in the name keeps simultaneous uploads apart.
  const fs::path temp = autoprep_temp_dir(app) / ("_upload_" + file_id + ext);
  web::take_upload(app.files(), *file, temp);

  Preview preview;
  try {
    if (is_raster_extension(ext)) {
      try {
        lab_image_to_pdf(app.files(), temp, paths.source, width_in, height_in);
      } catch (const std::length_error&) {
        // std::length_error is a std::exception, so it needs its own handler ahead of the general
        // one. Passing it on lets the outer handler answer that the image is too large instead of
        // unreadable.
        throw;
      } catch (const std::exception& e) {
        // The operator's image is damaged or no PNG or JPEG at all: the caller's file, said so.
        spdlog::warn("autoprep upload: the image could not be read: {}", e.what());
        remove_quietly(app, temp);
        remove_quietly(app, paths.source);
        return error_reply(web::tr(app, &req, "err_image_unreadable"), 400);
      }
      remove_quietly(app, temp);
    } else {
      try {
        // Opening is only a test of the file. The object ends with this block, so whatever it
        // holds on the temporary file is released before the rename below.
        QPDF pdf;
        pdf::open_pdf(pdf, temp);
      } catch (const std::exception&) {
        remove_quietly(app, temp);
        return error_reply(web::tr(app, &req, "err_invalid_pdf"), 400);
      }
      // The uploaded bytes become the source as they are; nothing is rewritten through qpdf.
      platform::throw_if_failed(platform::rename_file(app.files(), temp, paths.source));
    }
    preview = render_preview(app, paths.source);
  } catch (const std::exception& e) {
    spdlog::error("autoprep upload failed: {}", e.what());
    // The failure may have come before or after the rename, so both paths are cleared.
    remove_quietly(app, temp);
    remove_quietly(app, paths.source);
    if (dynamic_cast<const std::length_error*>(&e)) return error_reply(web::tr(app, &req, "err_image_too_large"), 500);
    return failure_reply(app, req, "err_autoprep_upload_failed", e.what());
  }
  Json out = Json::object();
  out["file_id"] = file_id;
  // Inches come from the stored page: 612 points give 8.5.
  out["width_in"] = round_decimals(preview.width_pt / 72.0, 3);
  out["height_in"] = round_decimals(preview.height_pt / 72.0, 3);
  out["preview_w"] = preview.image.width;
  out["preview_h"] = preview.image.height;
  // Whatever the key suggests, this is the three-channel screen render as a JPEG.
  out["cmyk_b64"] = autoprep_jpeg_b64(preview.image);
  return core::Response::json(out);
}

// Renders the mask afresh from the stored source on each call and writes nothing to disk. The
// layer picks the overlay colour; tint, choke and spread shape the mask.
core::Response autoprep_mask(core::App& app, core::Request& req) {
  if (!app.rasteriser_available) return error_reply(web::tr(app, &req, "err_pdf_and_image_libs_required"), 500);
  const Json body = autoprep_body(req);
  const std::string file_id = core::body_text(body, "file_id", "");
  const Json layer_value = body.contains("layer") ? body["layer"] : Json("");
  // Kept as a raw JSON value, so a number or null is harmless: whatever is not the text "flood"
  // takes the content path.
  const Json mode = body.contains("mode") ? body["mode"] : Json("content");
  const double tint = percent(body, "tint_pct", 100.0);
  const int choke = static_cast<int>(offset_px(body, "choke_px", 0));
  const int spread = static_cast<int>(offset_px(body, "spread_px", 0));
  // A layer that is not text becomes the empty string, which has no tint and so ends in the 400
  // below.
  const std::string layer = layer_value.is_string() ? layer_value.get<std::string>() : "";
  const auto colour = autoprep_layer_tint(layer);
  if (!colour) return error_reply(web::tr(app, &req, "err_invalid_layer"), 400);
  const AutoprepPaths paths = autoprep_paths(app, file_id);
  if (!platform::is_file(app.files(), paths.source))
    return error_reply(web::tr(app, &req, "err_file_not_found_upload_first"), 404, "file_not_found");

  std::optional<GrayImage> mask;
  try {
    auto engine = installed_engine(app);
    std::lock_guard lock(app.render_lock);
    auto doc = preview::open_raster_document(paths.source);
    if (doc->page_count() < 1) throw std::runtime_error("the PDF has no pages");
    const double w_pt = doc->page_width(0), h_pt = doc->page_height(0);
    if (layer == "varnish" && mode == Json("flood")) {
      // A varnish flood covers the whole page whatever the artwork, so only its size and tint
      // matter and choke and spread are ignored. A 612 point width gives 1530 pixels; a sliver
      // that rounds to 0 is raised to 1.
      const double w = std::max(1.0, std::nearbyint(w_pt / 72.0 * AUTOPREP_PREVIEW_DPI));
      const double h = std::max(1.0, std::nearbyint(h_pt / 72.0 * AUTOPREP_PREVIEW_DPI));
      // Tested while the sizes are still doubles, ahead of the casts to int and the allocation.
      check_raster_size(w, h);
      mask = GrayImage(static_cast<int>(w), static_cast<int>(h), static_cast<uint8_t>(tint_peak(tint)));
    } else if (auto alpha = lab_render_page_alpha(doc.get(), 0, AUTOPREP_PREVIEW_DPI)) {
      mask = lab_build_spot_mask(engine.get(), *alpha, choke, spread, tint);
    }
  } catch (const std::exception& e) {
    return error_reply(util::replace_all(web::tr(app, &req, "err_failed_to_render_source"), "{e}", e.what()), 500);
  }
  // Reached when the page render returned nothing without throwing.
  if (!mask) return error_reply(web::tr(app, &req, "dash_render_failed"), 500);
  // Uses the default overlay strength, so a full mask value of 255 shows at alpha 180.
  const RgbaRaster overlay = autoprep_tinted_overlay(*mask, {(*colour)[0], (*colour)[1], (*colour)[2]});
  return core::Response::json(Json{{"mask_b64", autoprep_png_b64(overlay)}});
}

namespace {

// The per-layer settings of a prep request with their defaults, clamps and the primer rule.
AutoLayerSettings read_layer_settings(const Json& body) {
  // Reads the settings in an order that matters, as the primer's default depends on the varnish
  // spread.
  AutoLayerSettings s;
  s.white_pct = percent(body, "white_pct", 0);
  s.primer_pct = percent(body, "primer_pct", 0);
  s.varnish_pct = percent(body, "varnish_pct", 0);
  s.white_choke = static_cast<double>(offset_px(body, "white_choke", AUTO_LAYER_CHOKE_WHITE));
  s.white_spread = static_cast<double>(offset_px(body, "white_spread", 0));
  // Must be set before the primer block, which dereferences it as a fallback.
  s.varnish_spread = static_cast<double>(offset_px(body, "varnish_spread", AUTO_LAYER_SPREAD_VARN));
  s.varnish_choke = static_cast<double>(offset_px(body, "varnish_choke", 0));
  // The presence of primer_spread decides how primer_choke is understood, and null counts as
  // absent. Within the offset cap, primer_choke 3 alone means spread 3 and choke 0; together with
  // primer_spread 2 it means spread 2 and choke 3. With neither field, the primer takes the
  // varnish spread.
  auto spread = body.find("primer_spread");
  if (spread != body.end() && !spread->is_null()) {
    s.primer_spread = static_cast<double>(offset_px(body, "primer_spread", 0));
    s.primer_choke = static_cast<double>(offset_px(body, "primer_choke", 0));
  } else {
    // The older form: primer_choke carried the primer's spread.
    s.primer_spread = static_cast<double>(offset_px(body, "primer_choke", static_cast<long long>(*s.varnish_spread)));
    // The field has already been spent as the spread, so it must not count a second time as a
    // choke.
    s.primer_choke = 0.0;
  }
  // Only a missing key means "content". A value that is not text is kept as its JSON text, so null
  // becomes "null".
  auto mode = body.find("varnish_mode");
  if (mode == body.end())
    s.varnish_mode = "content";
  else
    s.varnish_mode = mode->is_string() ? mode->get<std::string>() : mode->dump();
  return s;
}

}  // namespace

// Works on a private copy and renames it over the output at the end. Each run starts from the
// uploaded source, not from the previous output, so repeated preps do not pile up layers.
core::Response autoprep_prep(core::App& app, core::Request& req) {
  const Json body = autoprep_body(req);
  const std::string file_id = core::body_text(body, "file_id", "");
  const AutoprepPaths paths = autoprep_paths(app, file_id);
  if (!platform::is_file(app.files(), paths.source)) return error_reply(web::tr(app, &req, "err_file_not_found"), 404, "file_not_found");
  const AutoLayerSettings settings = read_layer_settings(body);
  // A page whose coverage this program cannot make is refused before any work.
  const auto too_large = [&](int page) {
    std::string text = web::tr(app, &req, "err_page_too_large_for_layers");
    // Page indexes start at 0, so index 0 is shown as page 1.
    text = util::replace_all(text, "{page}", std::to_string(page + 1));
    text = util::replace_all(text, "{max}", std::to_string(static_cast<long long>(AUTO_LAYER_MAX_PAGE_PIXELS / 1e6)));
    text = util::replace_all(text, "{dpi}", std::to_string(AUTO_LAYER_DPI));
    // Unlike the translated text, this limit is fixed English wording sent in its own field.
    const std::string limit = "up to " + std::to_string(static_cast<long long>(AUTO_LAYER_MAX_PAGE_PIXELS / 1e6)) +
                              " megapixels a page at " + std::to_string(AUTO_LAYER_DPI) + " dpi";
    return core::Response::json(Json{{"error", text}, {"code", "too_large"}, {"limit", limit}}, 413);
  };
  if (app.rasteriser_available && auto_layers_follow_artwork(settings)) {
    // Stays empty when no page is too large; otherwise holds the zero-based index of one that is.
    std::optional<int> page;
    try {
      page = lab_oversized_layer_page(app.files(), paths.source);
    } catch (const std::exception& e) {
      spdlog::error("autoprep prep failed: {}", e.what());
      return failure_reply(app, req, "err_autoprep_prep_failed", e.what());
    }
    if (page) return too_large(*page);
  }

  // One prep of a file at a time; the result replaces the earlier one in one step, so a download
  // never sees a half-written file.
  WorkingSetGuard guard(app, "autoprep:" + autoprep_safe_id(file_id));
  fs::path work = paths.output;
  // `+=` extends the file name where `/=` would add a folder level, so the working file sits
  // beside the output and the rename stays within one folder. The random part keeps its name from
  // clashing with leftovers.
  work += "." + util::new_hex12() + ".tmp";
  try {
    platform::throw_if_failed(platform::copy_file_atomic(app.files(), paths.source, work));
    try {
      lab_apply_auto_layers(app, work, settings);
    } catch (const platform::WriteFailed&) {
      // Skips the fallback below, since a failed write may have left the working file incomplete.
      // The outer handler deletes it and the earlier output stays in place.
      throw;  // nothing cut is ever offered
    } catch (...) {
      // The layer routine leaves its file as it was: the output becomes the unlayered copy.
      platform::throw_if_failed(platform::rename_durably(app.files(), work, paths.output));
      // The request still ends in an error reply although an unlayered output now exists. The
      // working file has been renamed by then, so the outer clean-up has nothing left to delete.
      throw;
    }
    platform::throw_if_failed(platform::rename_durably(app.files(), work, paths.output));
  } catch (const platform::WriteFailed& e) {
    remove_quietly(app, work);
    // Leaves the handler as an exception built from the write error, unlike other failures, which
    // become a 500 reply here.
    throw core::write_refusal(e.error(), "AutoPrep prep");
  } catch (const std::exception& e) {
    spdlog::error("autoprep prep failed: {}", e.what());
    remove_quietly(app, work);
    return failure_reply(app, req, "err_autoprep_prep_failed", e.what());
  }
  Json out = Json::object();
  out["download_url"] = "/api/autoprep/download/" + file_id;
  platform::FileStatus output;
  // The guard is held until the function returns, so the size read belongs to the output of this
  // run.
  if (const std::error_code looked = app.files().status(paths.output, output))
    throw fs::filesystem_error("cannot look at", paths.output, looked);
  out["size_bytes"] = output.size;
  return core::Response::json(out);
}

}  // namespace tollmark::prep
