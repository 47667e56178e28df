/*
 * Answers the requests that compile a design, fetch the compiled PDF, send a design and list the
 * sends. Compile and send take the same path: the design is opened, the print document in the body
 * is checked, the most bytes the work may store are held, and a job is queued, so the 202 reply
 * carries just a job id. The hold goes into the job by shared pointer, because the handler may
 * have returned before the job settles it. The body limits are set apart from the handlers, as
 * they need the routes to be in the router already.
 */
#include "designer/send/send_routes.hpp"

#include <cmath>
#include <memory>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/send/compile_step.hpp"
#include "designer/send/pictures.hpp"
#include "designer/send/send_job.hpp"
#include "designer/send/sends_listing.hpp"
#include "designer/shell.hpp"
#include "designer/document_gate.hpp"
#include "designer/documents/store.hpp"
#include "designer/documents/versions.hpp"
#include "designer/compiler/device_dpi.hpp"
#include "isi/media_types.hpp"
#include "util/scope_guard.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {

namespace {

core::Response compile(core::App& app, core::Request& req) {
  const std::string doc_id = req.param("doc_id");
  OpenDesign d = open_design(app, doc_id);
  // The connection is not needed past this point; closing it here keeps it from staying open while
  // the body is checked and the hold is asked. The folder in `d` stays usable.
  d.conn.close();
  auto checked = send_print_doc(app, req, {"print_doc"});
  if (auto* refused = std::get_if<core::Response>(&checked)) return std::move(*refused);
  // Shared ownership keeps the document alive for the queued job after this handler returns, and
  // copying the job's closure copies a pointer instead of the whole document.
  auto print_doc = std::make_shared<PrintValue>(take_member(std::get<PrintValue>(checked), "print_doc"));
  const fs::path folder = d.folder;
  // What the compiled PDF may take at most is asked of a LAN device's share and of the disk before
  // the job is queued; the job keeps what its PDF took and gives back the rest.
  std::shared_ptr<web::StoredHold> hold = web::StoredHold::ask(
      app, req, [&] { return compiled_bytes_at_most(app, folder, *print_doc, designer_device_dpi(app), req.body.size()); },
      folder);
  const std::string job = place_submit(app, "compile", [&app, doc_id, folder, print_doc, hold](const JobProgress&) {
    // The guard runs when the lambda ends, by return or by exception, so the hold is dropped only
    // after run_compile_job has had its chance to keep what the PDF took.
    const util::ScopeGuard settle([&hold] { hold->drop(); });  // a compile that fails stores nothing
    return run_compile_job(app, doc_id, folder, *print_doc, *hold);
  });
  return designer_json(Json{{"job", job}}, 202);
}

core::Response compiled(core::App& app, core::Request& req) {
  const std::string compile_id = req.param("compile_id");
  // The id becomes part of a file name below, so its form is tested before a path is built from
  // it. A malformed id and a missing file give the same answer, with the code
  // "compiled_pdf_not_found".
  if (!place_hex_id(compile_id)) not_found("compiled_pdf");
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  const fs::path file = d.folder / "compiled" / (compile_id + ".pdf");
  if (!stored_file_at(app.files(), file, false)) not_found("compiled_pdf");
  return core::Response::send_file(file, "application/pdf");
}

core::Response send(core::App& app, core::Request& req) {
  const std::string doc_id = req.param("doc_id");
  OpenDesign d = open_design(app, doc_id);
  d.conn.close();
  auto checked = send_print_doc(app, req, {"print_doc", "part", "version"});
  if (auto* refused = std::get_if<core::Response>(&checked)) return std::move(*refused);
  PrintValue& body = std::get<PrintValue>(checked);
  const PrintValue& part = *body.find("part");
  if (!part.is_string() || !isi::media_type_names(app.settings.snapshot()).count(part.text))
    return send_error(app, req, 400, "err_invalid_field", "part", "invalid");
  const PrintValue& version = *body.find("version");
  // The range test comes before the cast to int64_t, which is undefined for a double that does not
  // fit. Up to 1e15 a double holds each integer exactly (the bound is 2^53, about 9e15), so the
  // folder looked up is that of the number sent.
  if (!version.is_integer() || std::fabs(version.number) > 1e15 ||
      !version_dir(app.files(), d.folder, static_cast<int64_t>(version.number)))
    return send_error(app, req, 404, "err_not_found", "version", "not_found");

  auto job = std::make_shared<SendRequest>();
  job->doc_id = doc_id;
  job->doc_folder = d.folder;
  job->print_doc = take_member(body, "print_doc");
  // The name is read from the job's print document, so this must follow the take_member that puts
  // it there.
  job->name = send_file_name(job->print_doc, d.row);
  job->version = static_cast<int64_t>(version.number);
  job->part = part.text;
  job->device = request_device(req);
  // What the send may store at most is asked of a LAN device's share and of the disk before the
  // job is queued; the job keeps what it stored and gives back the rest.
  job->hold = web::StoredHold::ask(
      app, req,
      [&] { return send_bytes_at_most(app, job->doc_folder, job->print_doc, designer_device_dpi(app), req.body.size()); },
      d.folder);
  const std::string id = place_submit(app, "send", [&app, job](const JobProgress& progress) {
    return run_send_job(app, *job, progress);
  });
  return designer_json(Json{{"job", id}}, 202);
}

core::Response sends(core::App& app, core::Request& req) {
  return designer_json(designer_sends_group(app, req.query_arg("part")));
}

}  // namespace

void add_send_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_compile"] = designer_document_route(app, [&app](core::Request& req) { return compile(app, req); });
  handlers["api_designer_compiled"] = designer_route(app, [&app](core::Request& req) { return compiled(app, req); });
  handlers["api_designer_send"] = designer_document_route(app, [&app](core::Request& req) { return send(app, req); });
  handlers["api_designer_sends"] = designer_route(app, [&app](core::Request& req) { return sends(app, req); });
  add_picture_handlers(app, handlers);
}

void register_send_body_limits(core::App& app) {
  register_picture_body_limit(app);
  // Wrapped in designer_route so that the gate still comes first: while the designer is closed, an
  // oversized body gets the plain 404 and not this 413. The limit reads "up to 64 MB", from
  // 67108864 / 1048576.
  auto too_large = designer_route(app, [&app](core::Request& req) {
    return designer_error(app, req, 413, "err_invalid_field", "print_doc",
                          Json{{"code", "too_large"}, {"limit", "up to " + std::to_string(DESIGNER_PRINT_BODY_MAX_BYTES / 1048576) + " MB"}});
  });
  app.router.set_body_limit("api_designer_compile", DESIGNER_PRINT_BODY_MAX_BYTES, too_large);
  app.router.set_body_limit("api_designer_send", DESIGNER_PRINT_BODY_MAX_BYTES, too_large);
}

}  // namespace tollmark::designer
