/*
 * Fills the handler map, which ties route names to functions that render a template, redirect or
 * send the icon. The handlers hold app by reference, so it must outlive the map. Names set by
 * assignment replace an earlier handler, while those added with emplace leave an earlier one in
 * place.
 */
#include "web/page_routes.hpp"

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "util/utf8.hpp"
#include "web/autoprep_assets.hpp"
#include "web/data_notice_routes.hpp"
#include "web/modes.hpp"
#include "web/page_render.hpp"
#include "web/translation_routes.hpp"

namespace tollmark::web {
namespace {

// The name is moved into the handler, which outlives this call. The template is looked up at each
// request, so a name that was not loaded throws then and not at registration.
core::Handler page(core::App& app, std::string name) {
  return [&app, name = std::move(name)](core::Request& req) {
    return core::Response::html(render_page(app, &req, page_template(app, name)));
  };
}

}  // namespace

core::Response redirect_keeping_query(const core::Request& req, const std::string& target) {
  const std::string q = util::valid_utf8(req.query_string);
  // The query "a=1" turns "/jobs" into "/jobs?a=1"; an empty query adds no "?".
  return core::Response::redirect(core::local_redirect_target(q.empty() ? target : target + "?" + q), 302);
}

void register_page_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["index"] = [&app](core::Request& req) {
    // Asked at each request, before anything is rendered.
    if (is_prepress_standalone_mode(app)) return core::Response::redirect("/autoprep", 302);
    return core::Response::html(render_dashboard(app, &req, page_template(app, "next.html")));
  };
  handlers["next_page"] = [](core::Request& req) { return redirect_keeping_query(req, "/"); };
  handlers["jobs_next_page"] = [](core::Request& req) { return redirect_keeping_query(req, "/jobs"); };
  handlers["jobs_page"] = page(app, "jobs-next.html");
  handlers["versions_page"] = page(app, "versions.html");
  handlers["prepare_page"] = page(app, "prepare.html");
  handlers["queue_page"] = page(app, "queue.html");
  handlers["_favicon"] = [&app](core::Request&) {
    auto p = app.paths.resource_dir / "static" / "icons" / "favicon.ico";
    if (!platform::is_file(app.files(), p)) throw core::HttpError(404, "Not Found");
    core::Response res = core::Response::send_file(p, "image/x-icon");
    // Browsers may keep the icon for 604800 seconds, which is seven days, so a changed icon can
    // show up late.
    res.set_header("Cache-Control", "public, max-age=604800");
    return res;
  };
  // Pages of other subsystems that are only their rendered template; an owner that needs more
  // registers its own handler under the same name after this one.
  handlers.emplace("wizard_page", page(app, "wizard.html"));
  handlers.emplace("network_sheet_page", page(app, "netsheet.html"));
  handlers.emplace("job_page", page(app, "job.html"));
}

void register_webcore_routes(core::App& app, core::HandlerMap& handlers) {
  register_page_routes(app, handlers);
  register_translation_routes(app, handlers);
  register_data_notice_routes(app, handlers);
  register_autoprep_routes(app, handlers);
}

}  // namespace tollmark::web
