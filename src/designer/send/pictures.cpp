/*
 * Stores and serves the front and back PNG of a saved design version. Both handlers turn the
 * request into a file path through picture_place. An upload then passes the lock and size checks
 * of checked_head, is counted against the caller's storage, and reaches its final name by way of a
 * temporary file. The handler registered with the body limit runs the same head checks, so both
 * ways of refusing an upload answer alike.
 */
#include "designer/send/pictures.hpp"

#include <variant>
#include <string_view>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/shell.hpp"
#include "designer/documents/store.hpp"
#include "designer/documents/versions.hpp"
#include "net/net_errors.hpp"
#include "net/publish.hpp"
#include "platform/file_names.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_reads.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {

namespace {

struct PicturePlace {
  Json row;
  fs::path path;
};

// Digits only, so a sign or a space is a 404. Eighteen digits at most stay below the 19-digit
// maximum of int64_t, so stoll cannot overflow; "007" gives 7.
int64_t version_number(const core::Request& req) {
  const std::string text = req.param("n");
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) not_found("version");
  return std::stoll(text);
}

// The design row and the picture's path; the plain 404 for an unknown side, design or version.
PicturePlace picture_place(core::App& app, const core::Request& req) {
  // The side becomes part of a file name below, so just these two words get through.
  const std::string side = req.param("side");
  if (side != "front" && side != "back") not_found("picture");
  const int64_t n = version_number(req);
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  auto dir = version_dir(app.files(), d.folder, n);
  if (!dir) not_found("version");
  // The path is only built here; whether a picture is there is for the caller to find out.
  return {std::move(d.row), *dir / "pictures" / (side + ".png")};
}

core::Response picture_error(core::App& app, const core::Request& req, int status, const char* code) {
  return designer_error(app, req, status, "err_invalid_field", "picture", Json{{"code", code}});
}

// The checks made on the request head alone: the place, the edit lock and the declared size.
std::variant<PicturePlace, core::Response> checked_head(core::App& app, const core::Request& req) {
  PicturePlace place = picture_place(app, req);
  // The lock comes before the size: a locked-out caller with a body that is too large gets the
  // lock's answer, not the 413.
  if (auto refused = locked_out(app, req, place.row, request_device(req))) return std::move(*refused);
  if (declared_length(req) > SEND_PICTURE_MAX) return picture_error(app, req, 413, "too_large");
  return place;
}

// The status call returns an error value, so no error means the name is taken. A failed look
// counts as absent; placing the file still catches a taken name.
bool entry_exists(platform::FileSystem& files, const fs::path& p) {
  platform::FileStatus st;
  return !files.link_status(p, st);
}

core::Response put_picture(core::App& app, core::Request& req) {
  auto head = checked_head(app, req);
  if (auto* refused = std::get_if<core::Response>(&head)) return std::move(*refused);
  const fs::path target = std::get<PicturePlace>(head).path;
  // An early answer that spares the work below. Another upload can still take the name after this
  // test, which the EEXIST branch handles.
  if (entry_exists(app.files(), target)) return picture_error(app, req, 409, "exists");
  const std::string_view body = req.body;
  if (body.size() < 8 || body.substr(0, 8) != std::string_view(SEND_PNG, 8))
    return picture_error(app, req, 400, "invalid");
  // checked_head saw only the declared length; this measures the bytes that arrived.
  if (body.size() > SEND_PICTURE_MAX) return picture_error(app, req, 413, "too_large");

  // A picture is a new thing of the version: counted for the caller before anything is made, and
  // given back when it is not stored.
  const uint64_t counted = web::reserve_stored(app, req, body.size(), target.parent_path());
  // Covers each exit up to the dismiss, the late 409 included. Guards run in reverse order, so the
  // temporary file is removed before the count is given back.
  util::ScopeGuard give_back([&app, &req, counted] { web::give_back_stored(app, req, counted); });
  platform::throw_if_failed(platform::make_folders(app.files(), target.parent_path()));
  const fs::path temp = temp_name_for(target);
  // The temporary file goes whatever happens: a half-written picture never takes the name (one a
  // failing disk keeps goes at the next start's sweep of temporary files).
  const util::ScopeGuard guard([&app, &temp] {
    if (const platform::WriteError err = platform::remove_file(app.files(), temp))
      log::warning("Designer: could not remove the temporary file of a picture: " + err.describe());
  });
  platform::throw_if_failed(platform::write_whole_file(app.files(), temp, body, platform::OpenOptions{0644, false}));
  try {
    // Placing fails with EEXIST when the name is taken instead of replacing the file, so of two
    // uploads racing for one side the first wins.
    net::place_new_durably(app.files(), temp, target);
  } catch (const net::OsError& e) {
    if (e.err_no == EEXIST) return picture_error(app, req, 409, "exists");
    throw;
  }
  // Only now is the picture stored; a dismiss any earlier would leave the caller charged for a
  // failed upload.
  give_back.dismiss();
  return designer_json(Json{{"version", version_number(req)}, {"side", req.param("side")}, {"bytes", body.size()}});
}

core::Response get_picture(core::App& app, core::Request& req) {
  // Reading does not ask for the edit lock here, unlike an upload.
  const fs::path path = picture_place(app, req).path;
  if (!stored_file_at(app.files(), path)) not_found("picture");
  return core::Response::send_file(path, "image/png");
}

}  // namespace

void add_picture_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_picture_put"] = designer_route(app, [&app](core::Request& req) { return put_picture(app, req); });
  handlers["api_designer_picture_get"] = designer_route(app, [&app](core::Request& req) { return get_picture(app, req); });
}

// Uses the same route name as the upload handler. An unknown version still gets its 404 and a
// locked design its refusal before the 413 is considered.
void register_picture_body_limit(core::App& app) {
  app.router.set_body_limit("api_designer_picture_put", SEND_PICTURE_MAX, designer_route(app, [&app](core::Request& req) {
    auto head = checked_head(app, req);
    if (auto* refused = std::get_if<core::Response>(&head)) return std::move(*refused);
    return picture_error(app, req, 413, "too_large");
  }));
}

}  // namespace tollmark::designer
