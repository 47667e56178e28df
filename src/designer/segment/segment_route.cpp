#include <memory>

#include "core/app.hpp"
#include "designer/names.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/layer_reservations.hpp"
#include "designer/segment/segment_job.hpp"
#include "designer/segment/segment_model.hpp"
#include "designer/segment/segment_routes.hpp"
#include "designer/shell.hpp"
#include "designer/documents/store.hpp"
#include "util/scope_guard.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {
namespace {

constexpr int SEGMENT_SIDE_MAX_PX = 65536;

core::Response invalid(core::App& app, const core::Request& req, const char* field) {
  return designer_error(app, req, 400, "err_invalid_field", field, Json{{"code", "invalid"}});
}

core::Response layer_exists(core::App& app, const core::Request& req) {
  return designer_error(app, req, 409, "err_invalid_field", "mask_layer", Json{{"code", "layer_exists"}});
}

bool side_ok(const Json& v) {
  return v.is_number_integer() && v.get<int64_t>() >= 1 && v.get<int64_t>() <= SEGMENT_SIDE_MAX_PX;
}

}  // namespace

core::Response segment_layer(core::App& app, core::Request& req) {
  const auto body = json_request_body(req);
  if (!body || !body->is_object() || body->size() != 4 || !body->contains("layer") || !body->contains("mask_layer") ||
      !body->contains("pixels") || !body->contains("action"))
    return invalid(app, req, "body");
  for (const char* field : {"layer", "mask_layer"}) {
    const Json& v = (*body)[field];
    if (!v.is_string() || !is_layer_id(v.get<std::string>())) return invalid(app, req, field);
  }
  const Json& pixels = (*body)["pixels"];
  if (!pixels.is_array() || pixels.size() != 2 || !side_ok(pixels[0]) || !side_ok(pixels[1]) ||
      pixels[0].get<int64_t>() * pixels[1].get<int64_t>() > SEGMENT_MAX_PIXELS)
    return invalid(app, req, "pixels");
  const Json& action = (*body)["action"];
  if (!action.is_string() || (action != "subject" && action != "background")) return invalid(app, req, "action");

  SegmentJob job;
  job.layer = (*body)["layer"].get<std::string>();
  job.mask_layer = (*body)["mask_layer"].get<std::string>();
  job.action = action.get<std::string>();
  job.width = static_cast<int>(pixels[0].get<int64_t>());
  job.height = static_cast<int>(pixels[1].get<int64_t>());
  job.device = request_device(req);
  job.doc_id = req.param("doc_id");
  {
    OpenDesign design = open_design(app, job.doc_id);
    job.folder = design.folder;
    if (auto locked = locked_out(app, req, design.row, job.device)) return std::move(*locked);
  }
  if (layer_has_tiles(app.files(), job.folder, job.mask_layer)) return layer_exists(app, req);
  const SegmentStatus status = designer_segment_status(app);
  if (!status.ok)
    return designer_error(app, req, 503, "err_not_found", std::nullopt,
                          Json{{"code", "model_not_installed"}, {"reason", status.reason}});
  // The mask layer is claimed until the job ends, so a second request cannot target it meanwhile.
  job.reservation = reserve_new_layer(app, job.doc_id, job.folder, job.mask_layer);
  if (!job.reservation) return layer_exists(app, req);
  // What the mask may store at most is asked of a LAN device's share and of the disk before the
  // job is queued (a refusal frees the mask layer again); the job keeps what the mask took.
  job.hold = web::StoredHold::ask(app, req, segment_bytes_at_most(job.width, job.height), job.folder);

  auto shared = std::make_shared<SegmentJob>(std::move(job));
  const std::string id = place_submit(app, "segment", [&app, shared](const JobProgress& progress) {
    // The claim ends with the job itself, so that a retry after a failure finds the id free.
    const util::ScopeGuard release([&shared] { shared->reservation.reset(); });
    const util::ScopeGuard settle([&shared] { shared->hold->drop(); });  // a mask not made stores nothing
    return run_segment_job(app, *shared, progress);
  });
  return designer_json(Json{{"job", id}}, 202);
}

}  // namespace tollmark::designer
