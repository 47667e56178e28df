// The artwork library's routes: the listing and the proxy picture of one item.
#include "core/app.hpp"
#include "designer/files.hpp"
#include "platform/file_reads.hpp"
#include "designer/place/library.hpp"
#include "designer/place/proxy_files.hpp"
#include "designer/place/proxy_jobs.hpp"
#include "designer/place/library_items.hpp"
#include "designer/place/upload_routes.hpp"
#include "designer/shell.hpp"

namespace tollmark::designer {
namespace {

core::Response library_list(core::App& app) {
  // One reading of the pinned files feeds both the items and the folder counts, so the two agree
  // within a reply.
  const auto files = place_pinned_files(app);
  Json pinned = Json::array();
  for (const auto& e : files) pinned.push_back(pinned_item(app, e));
  Json out = Json::object();
  out["pinned"] = std::move(pinned);
  out["folders"] = pinned_folders(app, files);
  Json unreadable = Json::array();
  out["uploads"] = finished_uploads(app, &unreadable);
  // An upload whose record the disk cannot read is named, never left out as if it were none.
  if (!unreadable.empty()) out["unreadable"] = std::move(unreadable);
  out["templates"] = Json::array();
  out["patterns"] = Json::array();
  return designer_json(out);
}

// Answers a found item in one of three ways: the picture when it is ready, 422 when the proxy is
// marked failed, and 202 with a queued job for any other state.
core::Response library_proxy(core::App& app, core::Request& req) {
  const std::string item_id = req.param("item_id");
  const auto found = place_resolve(app, Json(item_id));
  // The code after this relies on not_found not returning, since found is dereferenced next.
  if (!found) not_found("library_item");
  platform::FileStatus st;
  if (const std::error_code ec = app.files().status(found->path, st)) {
    if (platform::names_nothing(ec)) not_found("library_item");  // gone since it was found
    throw FileUnreadable(found->path, ec);
  }
  // The file's size and write time go into the choice of the proxy's path, so they are taken fresh
  // from the disk, not from the item's record.
  const fs::path target = proxy_file(app, item_id, FileVersion{st.size, platform::write_time_ns(st)});
  const std::string state = proxy_state_told(app.files(), target);
  if (state == "ready") {
    auto res = core::Response::send_file(target, "image/png");
    // The request names the item and not its version, so a browser has to ask again before it
    // reuses a stored picture.
    res.set_header("Cache-Control", "no-cache");
    return res;
  }
  if (state == "failed")
    return designer_error(app, req, 422, "err_invalid_field", std::string("item"), Json{{"code", "unreadable"}});
  return designer_json(Json{{"job", queue_proxy(app, found->path, found->kind, target)}}, 202);
}

}  // namespace

void add_library_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_library"] = designer_route(app, [&app](core::Request&) { return library_list(app); });
  handlers["api_designer_library_proxy"] = designer_route(app, [&app](core::Request& r) { return library_proxy(app, r); });
}

}  // namespace tollmark::designer
