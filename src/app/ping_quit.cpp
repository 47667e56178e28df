// GET /api/ping and POST /api/quit.
#include "app/instance.hpp"
#include "app/window.hpp"
#include "core/app.hpp"
#include "core/exit_path.hpp"
#include "core/handlers.hpp"
#include "core/i18n.hpp"
#include "core/request_body.hpp"
#include "core/services.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace tollmark::app {

constexpr double QUIT_DELAY_S = 0.6;
constexpr size_t QUIT_BUSY_SHOWN = 8;

// The program folder's id, worked out once: the folder of a running App stays where it is.
struct PingFolderId {
  explicit PingFolderId(core::App& app) : id(program_folder_id(app)) {}
  const std::string id;
};

// The plain answer (no window opening, no reclaim asked) is one text for the whole run once the
// port is known: each handler thread keeps the one it wrote last, with the values it was written
// of, so that a ping builds no tree and writes no text.
const std::string& plain_ping_text(int port, const std::string& folder_id, const std::string& started_at) {
  struct Kept {
    int port = 0;
    std::string folder_id, started_at, text;
  };
  thread_local Kept kept;
  if (kept.text.empty() || kept.port != port || kept.folder_id != folder_id || kept.started_at != started_at) {
    kept.text = util::py_dumps(Json{{"app", "quarvel"}, {"version", core::VERSION}, {"port", port}, {"folder_id", folder_id},
                                    {"started_at", started_at}});
    kept.port = port, kept.folder_id = folder_id, kept.started_at = started_at;
  }
  return kept.text;
}

core::Response api_ping(core::App& app, core::Request& req) {
  const int port = app.serving_port.load();
  const auto ids = app.service<PingFolderId>();
  const std::string& folder_id = ids->id;
  auto window = app.service<WindowState>();
  std::string reclaim = req.query_arg("reclaim");
  const bool opening = window->opening();
  if (!opening && reclaim.empty()) return core::Response::text(plain_ping_text(port, folder_id, app.started_at), "application/json");
  Json reply = {{"app", "quarvel"}, {"version", core::VERSION}, {"port", port}, {"folder_id", folder_id}, {"started_at", app.started_at}};
  if (opening) reply["window"] = "opening";
  if (!reclaim.empty()) {
    if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") {
      log::info("Reclaim poll from " + req.remote_addr + " ignored (not the local window)");
      reply["reclaim"] = "ignored";
    } else if (window->pending()) {
      window->reclaimed();
      reply["reclaim"] = "accepted";
    } else {
      reply["reclaim"] = "ignored";
    }
  }
  return core::Response::json(reply);
}

core::Response api_quit(core::App& app, core::Request& req) {
  auto busy = parts::pipeline_busy(app);
  Json body = req.json_object();
  const bool force = core::body_yes_or_no(body, "force");  // the program ends on it
  if (!busy.empty() && !force) {
    Json shown = Json::array();
    for (size_t i = 0; i < busy.size() && i < QUIT_BUSY_SHOWN; ++i) shown.push_back(busy[i]);
    std::string lang = req.cookie("qv_lang");
    return core::Response::json({{"error", app.i18n.t("err_jobs_still_going_through_onyx", lang)},
                                 {"code", "jobs_still_going"},
                                 {"busy", shown}},
                                409);
  }
  app.workers.after("QuitTimer", QUIT_DELAY_S, [&app] { core::close_and_exit(app, "Quit requested from the UI"); });
  return core::Response::json({{"ok", true}});
}

void register_handlers(core::App& app, core::HandlerMap& h) {
  h["api_ping"] = [&app](core::Request& r) { return api_ping(app, r); };
  h["api_quit"] = [&app](core::Request& r) { return api_quit(app, r); };
}

}  // namespace tollmark::app
