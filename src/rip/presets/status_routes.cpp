/*
 * Answers the dashboard's questions about the two outside programs: the printer software's state
 * and alarm sound, and whether the RIP is running. A request to launch the RIP gets a fixed
 * refusal. Each handler takes what it needs from the App's services, paths or files.
 */
#include <filesystem>

#include "core/app.hpp"
#include "core/http.hpp"
#include "platform/file_reads.hpp"
#include "rip/presets/hmi_state_watcher.hpp"
#include "rip/presets/onyx_program.hpp"
#include "rip/presets/preset_routes.hpp"
#include "rip/presets/rip_contract.hpp"
#include "rip/presets/route_support.hpp"

namespace tollmark::rip {

namespace {

core::Response api_hmi_status(core::App& app) {
  auto w = hmi_watcher(app);
  // Without a watcher the default state is sent, so the caller gets a state rather than an error.
  return core::Response::json(w ? w->get_state() : default_hmi_state());
}

// The alarm sound the printer's operator software leaves in the program folder. A sound that is not
// there is a 404 saying so; one the disk cannot look at is told as such, never taken for none.
core::Response api_hmi_alarm(core::App& app) {
  auto file = app.paths.base_dir / std::string(HMI_ALARM_FILE);
  platform::FileStatus st;
  if (const std::error_code ec = app.files().status(file, st)) {
    if (!platform::names_nothing(ec))
      throw core::HttpError(503, "err_could_not_read_file", "file_unreadable", Json{{"e", ec.message()}});
    throw core::HttpError(404, "err_file_not_found", "alarm_sound_not_found");
  }
  // A folder of that name gives no status error, so the kind is tested separately and answered as
  // a missing sound.
  if (st.kind != platform::FileKind::file) throw core::HttpError(404, "err_file_not_found", "alarm_sound_not_found");
  return core::Response::send_file(file, "audio/wav");
}

core::Response onyx_status(core::App& app) {
  auto program = app.service<OnyxProgram>();
  bool running = program->onyx_running_now();
  std::string exe = program->get_onyx_exe_path();
  // A missing value becomes JSON null, so the key is present in every reply.
  auto seen = program->onyx_last_seen();
  return core::Response::json(
      Json{{"running", running}, {"exe_path", exe}, {"last_seen", seen ? Json(*seen) : Json(nullptr)}});
}

// Starts nothing: every call answers 403. The reply is built directly instead of thrown, so the
// text is translated here, and `code` stays the same in every language.
core::Response api_launch_onyx(core::App& app, const core::Request& req) {
  return core::Response::json(
      Json{{"ok", false}, {"error", translate(app, "err_onyx_launch_disabled_mvp", &req)}, {"code", "launch_disabled"}},
      403);
}

}  // namespace

// The handlers capture the App by reference, so it must outlive the map.
void register_status_routes(core::App& app, core::HandlerMap& h) {
  h["api_hmi_status"] = [&app](core::Request&) { return api_hmi_status(app); };
  h["api_hmi_alarm"] = [&app](core::Request&) { return api_hmi_alarm(app); };
  h["onyx_status"] = [&app](core::Request&) { return onyx_status(app); };
  h["api_launch_onyx"] = [&app](core::Request& r) { return api_launch_onyx(app, r); };
}

}  // namespace tollmark::rip
