/*
 * Each handler turns a request into a JSON answer and reaches its folders through the App's
 * services, so the handlers keep no state of their own. Most name a folder by its key and take the
 * path from the settings or a hook; only the existence check takes a path from the request. A
 * folder test leaves its result in the cache that the report reads. An index run outlives its
 * request: the handler claims the one slot in FolderIndexState, a worker fills it in, and the
 * status route reads it under the same mutex.
 */
#include "net/folder_routes.hpp"

#include <filesystem>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "net/configured_folders.hpp"
#include "net/deadline.hpp"
#include "net/folder_check.hpp"
#include "net/folder_probe.hpp"
#include "net/folder_report.hpp"
#include "net/net_errors.hpp"
#include "net/net_hooks.hpp"
#include "net/net_paths.hpp"
#include "net/share_connect.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/request_text.hpp"

namespace tollmark::net {
namespace fs = std::filesystem;

std::string tr(core::App& app, const core::Request& req, const std::string& key) { return web::tr(app, &req, key); }

namespace {

// `extra` may name the answer's `code`; without one it is the status's.
core::Response error_reply(int status, const std::string& text, Json extra = Json::object()) {
  Json body = {{"error", text}, {"code", core::error_code_for("", status)}};
  // Entries of `extra` overwrite the defaults, so a 400 with {"code", "busy"} answers "busy" and
  // not the status's own code.
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return core::Response::json(body, status);
}

core::Response folders_state(core::App& app, core::Request&) {
  auto hooks = app.service<NetHooks>();
  Json summary;
  if (auto fn = hooks->get(&NetHooks::pending_publish_summary)) summary = fn();
  // Gives the page the same fields to read when the hook is unset or returns something other than
  // an object.
  if (!summary.is_object()) summary = Json{{"waiting", 0}, {"failed", 0}, {"folders", Json::object()}};
  Json waiting_by_folder = util::get_or(summary, "folders", Json::object());
  auto probe = app.service<FolderProbe>();
  Json folders = Json::array();
  for (const auto& f : configured_folders(app)) {
    Json entry = f.to_json();
    if (f.remote) {
      auto st = probe->state(f.path);
      // Null keeps "never recorded" apart from false, "recorded as unreachable".
      entry["reachable"] = st.reachable ? Json(*st.reachable) : Json(nullptr);
      entry["code"] = st.code;
      entry["message"] = st.code.empty() ? "" : net_error_sentence(st.code, unc_host(f.path));
      entry["checked_at"] = st.checked_at;
    } else {
      entry["reachable"] = folder_ready(app, f.path);
      entry["code"] = "";
      entry["message"] = "";
      // A local folder is tested during this request, so its check time is now; 0 marks a folder
      // that is not set.
      entry["checked_at"] = f.path.empty() ? 0.0 : util::now_epoch();
    }
    // The lookup uses the path exactly as the settings write it. A folder the summary does not
    // list shows 0 waiting.
    Json w = 0;
    if (waiting_by_folder.is_object()) {
      auto it = waiting_by_folder.find(f.path);
      if (it != waiting_by_folder.end() && it->is_object()) w = util::get_or(*it, "waiting", 0);
    }
    entry["waiting"] = w;
    if (f.id == "isi_output") {
      // `reachable` can be null for a folder never probed, and `get<bool>` throws on null, so the
      // type is tested first. The watcher hook then sees null as false.
      bool reachable = entry["reachable"].is_boolean() && entry["reachable"].get<bool>();
      auto fn = hooks->get(&NetHooks::isi_watcher_status);
      entry["watcher"] = fn ? fn(reachable) : std::string("off");
    }
    folders.push_back(entry);
  }
  return core::Response::json(Json{{"folders", folders}, {"publish", summary}});
}

// The caller sends a key, never a path. A hook that is unset or a setting that is blank leaves
// `path` empty, which ends in the 404 below, while an unknown key is a 400.
core::Response folders_reveal(core::App& app, core::Request& req) {
  Json body = req.json_object();
  Json key_value = util::get_or(body, "key", nullptr);
  std::string key = key_value.is_string() ? key_value.get<std::string>() : "";
  auto hooks = app.service<NetHooks>();
  std::string path;
  if (key_value.is_string() && key == "parts_root") {
    if (auto fn = hooks->get(&NetHooks::parts_root)) path = fn();
  } else if (key_value.is_string() && key == "onyx_exe") {
    if (auto fn = hooks->get(&NetHooks::onyx_exe_path)) path = fn();
  } else if (key_value.is_string() && (key == "onyx_root" || key == "isi_output" || key == "scan_codes")) {
    const char* setting = key == "onyx_root" ? "onyx_root" : key == "isi_output" ? "isi_output_folder" : "scan_code_folder";
    path = util::trim(util::get_text(app.settings.snapshot(), setting));
  } else {
    // Puts whatever was sent into the message: a string as it is, a missing or null key as "None",
    // other JSON as its text, so the number 5 shows as "5".
    std::string shown = key_value.is_string() ? key : key_value.is_null() ? "None" : key_value.dump();
    return error_reply(400, util::replace_all(tr(app, req, "err_invalid_field"), "{field}", shown),
                       Json{{"code", "invalid"}, {"field", "key"}});
  }
  // The existence test needs the path in its local form; the file manager is given the normalised
  // form of the configured path.
  fs::path local = platform::local_path(path);
  if (path.empty() || !platform::exists(app.files(), local))
    return error_reply(404, tr(app, req, "err_file_no_longer_exists"), Json{{"code", "file_no_longer_exists"}});
  // Explorer opens on this PC, whichever device asked.
  if (!platform::reveal_in_file_manager(normalize_folder_path(path))) {
    log::warning("Folder reveal failed: could not start explorer for " + path);
    return error_reply(404, tr(app, req, "err_file_no_longer_exists"), Json{{"code", "file_no_longer_exists"}});
  }
  return core::Response::json(Json{{"ok", true}});
}

core::Response folders_check(core::App& app, core::Request& req) {
  Json body = req.json_object();
  auto folder = find_configured_folder(app, util::get_text(body, "key"));
  // A body without a key is refused even if the lookup of an empty text should find something.
  if (!folder || !body.contains("key"))
    return error_reply(400, tr(app, req, "err_unknown_folder"), Json{{"code", "unknown_folder"}});
  Json result = run_folder_check(app, folder->path, folder->role == "printer");
  // The stored copy also carries the folder's name, which the report prints in its "Last folder
  // test" line; the caller gets the result without it.
  Json stored = result;
  stored["name"] = folder->name;
  app.service<FolderCheckCache>()->store(folder->id, stored);
  return core::Response::json(result);
}

// Checks the folder, claims the slot, starts the worker and answers 202 without waiting for the
// run. Progress and result are then read through `folders_index_status`.
core::Response folders_index(core::App& app, core::Request& req) {
  Json body = req.json_object();
  auto folder = find_configured_folder(app, util::get_text(body, "key"));
  if (!folder || !body.contains("key"))
    return error_reply(400, tr(app, req, "err_unknown_folder"), Json{{"code", "unknown_folder"}});
  if (folder->role != "printer" || folder->id == "scan_codes")
    return error_reply(400, tr(app, req, "err_not_printer_folder"), Json{{"code", "not_printer_folder"}});
  if (folder->path.empty()) return error_reply(400, tr(app, req, "err_no_path"), Json{{"code", "no_path"}});
  auto state = app.service<FolderIndexState>();
  std::shared_ptr<Json> mine;
  {
    // Testing and claiming the slot happen under one lock; apart, two requests could both find it
    // free and start two runs.
    util::MutexLock lk(state->mu);
    if (state->running)
      return error_reply(409, tr(app, req, "err_busy"), Json{{"code", "busy"}, {"running", *state->running}});
    // This object is both the progress record and the mark of ownership: later code compares
    // pointers with `running` to see whether the slot still belongs to this run.
    mine = std::make_shared<Json>(Json{{"folder_id", folder->id},
                                       {"name", folder->name},
                                       {"total", 0},
                                       {"done", 0},
                                       {"started_at", util::now_epoch()}});
    state->running = mine;
  }
  Json record = folder->to_json();
  auto hooks = app.service<NetHooks>();
  try {
    // Everything is captured by value, since the worker goes on after this request's locals are
    // gone.
    app.workers.spawn("FolderIndex", [state, mine, record, hooks](core::Worker&) {
      auto progress = [state, mine](int done, int total) {
        util::MutexLock lk(state->mu);
        // A progress call that arrives after the run has given up the slot is ignored.
        if (state->running != mine) return;
        (*mine)["done"] = done;
        (*mine)["total"] = total;
      };
      Json result;
      // An exception from the hook becomes an empty result here, so the lines that free the slot
      // still run; otherwise every later request would be answered "busy".
      try {
        auto fn = hooks->get(&NetHooks::index_printer_folder);
        result = fn ? fn(record, progress) : empty_folder_index_result(record, "unknown");
      } catch (const std::exception& e) {
        log::error("Folder index failed for " + util::get_text(record, "id") + ": " + e.what());
        result = empty_folder_index_result(record, "unknown");
      }
      // `last` is set and `running` cleared under one lock, so a status request sees either the
      // run in progress or its result, with no gap between them.
      util::MutexLock lk(state->mu);
      state->last = std::make_shared<Json>(result);
      state->running.reset();
    });
  } catch (const std::exception& e) {
    // A run that never started must not block later requests.
    log::error(std::string("Folder index could not start: ") + e.what());
    {
      util::MutexLock lk(state->mu);
      if (state->running == mine) state->running.reset();
    }
    return error_reply(500, tr(app, req, "error_500_api"), Json{{"code", core::error_code_for("", 500)}});
  }
  // The worker may already be writing progress, so the record is copied under the lock. `mine`
  // keeps it alive even if the run has finished by now, and the answer then still describes it as
  // running.
  Json copy;
  {
    util::MutexLock lk(state->mu);
    copy = *mine;
  }
  return core::Response::json(Json{{"ok", true}, {"running", copy}}, 202);
}

core::Response folders_index_status(core::App& app, core::Request&) {
  auto state = app.service<FolderIndexState>();
  // Held until both records are copied into the answer, because progress calls change the running
  // one in place.
  util::MutexLock lk(state->mu);
  return core::Response::json(Json{{"running", state->running ? *state->running : Json(nullptr)},
                                  {"last", state->last ? *state->last : Json(nullptr)}});
}

core::Response folders_diagnostics(core::App& app, core::Request&) {
  return core::Response::json(Json{{"text", folder_diagnostics_text(app)}});
}

// The checks go from cheap to costly: a usable host, a host on the allowed list, both credentials
// present, then the limiter. A request turned away early reaches neither the limiter nor the
// sign-in.
core::Response folders_connect(core::App& app, core::Request& req) {
  Json body = req.json_object();
  std::string host = util::trim(util::get_text(body, "host"));
  std::string user = util::trim(util::get_text(body, "user"));
  // Not trimmed, unlike host and user: blanks can be part of a password.
  std::string password = util::get_text(body, "password");
  auto bare = bare_host(host);
  auto refuse = [](int status, const std::string& code, const std::string& message) {
    return core::Response::json(Json{{"ok", false}, {"code", code}, {"error", message}, {"message", message}}, status);
  };
  if (!bare || bare->empty()) return refuse(400, "unknown", "No host given.");
  if (!connect_allowed_hosts(app).count(*bare)) return refuse(400, "unknown_host", net_error_sentence("unknown_host", host));
  if (user.empty() || password.empty()) return refuse(400, "unknown", "A user name and password are required.");
  if (app.service<ConnectLimiter>()->rate_limited(*bare, util::steady_seconds())) {
    log::warning("folders/connect: " + host + " rate limited");
    return refuse(429, "rate_limited", net_error_sentence("rate_limited", host));
  }
  ConnectOutcome out = net_use_connect(host, user, password);
  // Only the host and the outcome code are logged, not the user name or password.
  log::info("folders/connect: " + host + " -> " + (out.ok ? std::string("ok") : out.code));
  if (out.ok) return core::Response::json(Json{{"ok", true}});
  // A refused sign-in is still a handled request, so it answers 200 and the page has to read `ok`
  // and `code`.
  return refuse(200, out.code, out.message);
}

core::Response check_folder(core::App& app, core::Request& req) {
  const std::string path = util::trim(core::bounded_path(core::body_text(core::json_body_object(req), "path"), "path"));
  if (path.empty()) return core::Response::json(Json{{"exists", false}});
  fs::path local = platform::local_path(path);
  // The look's error: none for a folder, "not a folder" for a file. A look that fails for another
  // reason than nothing being there (a share that errors or refuses this PC's sign-in, or one that
  // does not answer in time) says why, with its code: the folder may well be there, and a page
  // offers to make a folder that is not.
  auto look = [files = app.shared_files(), local]() -> std::error_code {
    platform::FileStatus st;
    if (const std::error_code ec = files->status(local, st)) return ec;
    return st.kind == platform::FileKind::folder ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  };
  // Only a network path goes through the deadline; a local one is looked at directly. An empty
  // optional means no answer came in time, while a value holds the look's error, or no error for a
  // folder.
  const std::optional<std::error_code> seen =
      path_is_remote(path) ? network_folder_calls(app).run(look, NETWORK_FOLDER_DEADLINE_S) : std::optional(look());
  // True only when the look finished and met no error; a timeout gives false together with the
  // code added below.
  Json out{{"exists", seen && !*seen}, {"path", path}};
  // A path with nothing there gets a plain `exists` false. With no `code` in the answer, the page
  // can tell it from a share that could not be asked.
  if (!seen || (*seen && !platform::names_nothing(*seen))) {
    const std::string code = seen ? net_error_code(os_error(seen->value(), local, "", true)) : "timed_out";
    out["code"] = code;
    out["message"] = net_error_sentence(code, unc_host(path));
  }
  return core::Response::json(out);
}

}  // namespace

void register_folder_routes(core::App& app, core::HandlerMap& handlers) {
  // Adapts a handler to the map's one-argument form. The function pointer is copied, as the
  // parameter ends with this call, but the App is held by reference and must outlive the handlers.
  auto bind = [&app](core::Response (*fn)(core::App&, core::Request&)) {
    return [&app, fn](core::Request& req) { return fn(app, req); };
  };
  handlers["api_folders_state"] = bind(folders_state);
  handlers["api_folders_reveal"] = bind(folders_reveal);
  handlers["api_folders_check"] = bind(folders_check);
  handlers["api_folders_index"] = bind(folders_index);
  handlers["api_folders_index_status"] = bind(folders_index_status);
  handlers["api_folders_diagnostics"] = bind(folders_diagnostics);
  handlers["api_folders_connect"] = bind(folders_connect);
  handlers["check_folder"] = bind(check_folder);
  handlers["browse_folders"] = bind(browse_folders);
  handlers["resolve_folder"] = bind(resolve_folder);
}

}  // namespace tollmark::net
