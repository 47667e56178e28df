/*
 * Serves the update requests and carries an update from offer to running installer. Download
 * fetches the signed manifest, writes the installer to a ".part" file, compares it with the signed
 * size and digest, saves the manifest and then renames the installer into place. Status and apply
 * search the staging folder through find_staged, which checks the saved manifests anew, so a
 * staged update outlives a restart. Apply hashes the installer once more, writes the restart
 * marker, starts the installer and schedules the program's exit. The Updater service supplies the
 * key, the download lock and the progress shared between requests.
 */
#include "setup/updates/update_routes.hpp"

#include "core/app.hpp"
#include "core/outgoing_calls.hpp"
#include "core/http.hpp"
#include "core/request_body.hpp"
#include "core/services.hpp"
#include "core/user_agent.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_digest.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "setup/maker_server.hpp"
#include "setup/pulse_store.hpp"
#include "setup/update_staging.hpp"
#include "setup/updates/updater.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/log.hpp"

namespace tollmark::setup {
namespace {

namespace fs = std::filesystem;
using core::Request;
using core::Response;

constexpr size_t BUSY_SHOWN = 8;

// Pairs compare by numbers first and by tag after: with 2.1.0 running, 2.1.1-beta1 is newer and
// 2.1.0-beta1 is not, since "beta1" sorts below the "zzz" of an untagged version. A version that
// does not parse counts as not newer.
bool newer_than_running(const std::string& version) {
  auto v = parse_version(version), running = parse_version(core::VERSION);
  return v && running && *v > *running;
}

Response failure(const std::string& code, const std::string& error, int status) {
  return Response::json({{"ok", false}, {"error", error}, {"code", code}, {"current", core::VERSION}}, status);
}

// A staged file the disk did not take: 507 for a full disk (the download is not the fault), else 500.
Response write_failure(const platform::WriteError& err) {
  log::warning("Update download not saved: " + err.describe());
  if (err.disk_full())
    return failure("disk_full", "The installer could not be saved: the disk of this PC is full. Free some space and try again.", 507);
  return failure("update_write_failed", "The download could not be written", 500);
}

fs::path staging_dir(core::App& app) { return app.paths.base_dir / UPDATE_STAGING_DIR; }

// Removes a staged file that is of no use; a removal that fails leaves only a file the clean-up at
// the next start removes, so it is logged and the caller's answer stands.
void drop_staged_file(core::App& app, const fs::path& path) {
  if (const platform::WriteError err = platform::remove_file(app.files(), path))
    log::warning("Update staging: could not remove a file: " + err.describe());
}

// The installer's file name in the staging folder: the release version stands in it, so that the
// clean-up at start can tell a staged update from a stale one.
std::string installer_name(const Release& r) {
  // find_staged builds this name again from the saved manifest, so it may depend on nothing but
  // the release. The query is cut off before the ending is looked at: version 2.1.0 with the
  // target "/dl/setup.MSI?x=1" gives INSTALLER_PREFIX plus "2.1.0-setup.msi"; an ending other than
  // .msi gives .exe.
  auto url = platform::parse_http_url(r.url);
  std::string path = url ? url->target.substr(0, url->target.find('?')) : "";
  std::string ext = ".exe";
  if (path.size() >= 4 && util::to_lower(path.substr(path.size() - 4)) == ".msi") ext = ".msi";
  return std::string(INSTALLER_PREFIX) + r.version + "-setup" + ext;
}

struct Staged {
  Release release;
  fs::path installer;
};

// The newest staged installer whose saved manifest still checks under the release key and names a
// version above the running one.
std::optional<Staged> find_staged(core::App& app) {
  auto updater = app.service<Updater>();
  std::optional<Staged> best;
  // A staging folder that cannot be listed (or is not there yet) holds nothing staged.
  std::vector<platform::FolderEntry> entries;
  app.files().list_folder(staging_dir(app), entries);
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    if (!name.ends_with(MANIFEST_SUFFIX)) continue;
    auto text = platform::read_file(app.files(), staging_dir(app) / name);
    if (!text) continue;
    // The saved envelope goes through the full check again, so a manifest edited on disk or signed
    // with another key is passed over.
    auto check = check_release_manifest(*text, updater->public_key());
    if (!check.release || !newer_than_running(check.release->version)) continue;
    fs::path installer = staging_dir(app) / installer_name(*check.release);
    if (installer.filename().string() + MANIFEST_SUFFIX != name) continue;
    if (!platform::is_file(app.files(), installer)) continue;
    // Both versions already parsed in newer_than_running, so the optionals hold a value. On a tie
    // the entry listed first stays.
    if (!best || *parse_version(check.release->version) > *parse_version(best->release.version))
      best = Staged{*check.release, installer};
  }
  return best;
}

Json release_json(const Release& r) {
  return {{"version", r.version}, {"size", r.size}, {"notes", r.notes}};
}

Response api_check_update(core::App& app, Request&) {
  auto fetched = app.service<Updater>()->fetch_manifest();
  // A failed check is an answer in itself, sent as 200 with ok false and the code; download sends
  // 502 for the same failure.
  if (!fetched.check.release) return failure(fetched.check.code, fetched.check.error, 200);
  const Release& r = *fetched.check.release;
  return Response::json({{"ok", true},
                         {"current", core::VERSION},
                         {"latest", r.version},
                         {"update_available", newer_than_running(r.version)},
                         {"channel", update_channel(app.settings.snapshot())},
                         {"size", r.size},
                         {"notes", r.notes}});
}

Response api_update_status(core::App& app, Request&) {
  auto updater = app.service<Updater>();
  Json staged = nullptr;
  if (auto s = find_staged(app)) staged = release_json(s->release);
  // A lock that cannot be taken means a download holds it. One that is taken is given back at
  // once, or later downloads would be turned away with 409.
  bool downloading = !updater->download_lock().try_lock();
  if (!downloading) updater->download_lock().unlock();
  Json progress = nullptr;
  // The size is 0 while the manifest is being fetched and again once the transfer ends, so
  // "downloading" can be true with no progress, for instance while the file is hashed.
  if (auto [got, size] = updater->download_progress(); downloading && size > 0)
    progress = Json{{"received", got}, {"size", size}};
  double last = app.service<PulseStore>()->last_update_check_at();
  return Response::json({{"current", core::VERSION},
                         {"channel", update_channel(app.settings.snapshot())},
                         {"configured", !server_base(app).empty() && !updater->public_key().empty()},
                         {"staged", staged},
                         {"downloading", downloading},
                         {"download", progress},
                         {"last_check", last == 0 ? Json(nullptr) : Json(last)}});
}

Response api_update_download(core::App& app, Request&) {
  auto updater = app.service<Updater>();
  // Held until the handler returns, through hashing and renaming too, so two downloads do not
  // write the same ".part" file; a second request gets 409 at once instead of waiting.
  std::unique_lock lk(updater->download_lock(), std::try_to_lock);
  if (!lk.owns_lock()) return failure("update_download_running", "A download is already running", 409);
  auto fetched = updater->fetch_manifest();
  if (!fetched.check.release) return failure(fetched.check.code, fetched.check.error, 502);
  const Release r = *fetched.check.release;
  if (!newer_than_running(r.version)) return failure("update_not_newer", "No newer version is offered", 409);

  if (const platform::WriteError made = platform::make_folders(app.files(), staging_dir(app))) return write_failure(made);
  fs::path final_path = staging_dir(app) / installer_name(r);
  fs::path part = final_path;
  part += ".part";
  {
    platform::FileWriter out(app.files());
    if (out.open(part, platform::OpenOptions{0644, false})) return write_failure(out.error());
    platform::HttpCall call;
    call.url = r.url;
    call.headers.emplace("User-Agent", core::user_agent(app));
    call.max_reply_bytes = r.size;
    call.deadline_s = installer_download_deadline_s(r.size);
    call.connect_timeout_s = 10;
    call.read_timeout_s = INSTALLER_STALL_S;
    call.calls = &core::outgoing_calls(app);
    uint64_t received = 0;
    updater->set_download_progress(0, r.size);
    call.sink = [&](const char* d, size_t n) {
      received += n;
      updater->set_download_progress(received, r.size);
      // write() gives a true value on error, so the negation reports false to http_call when the
      // disk refuses a chunk. The error stays in the writer and is read after the call.
      return !out.write(d, n);
    };
    auto reply = platform::http_call(call);
    updater->set_download_progress(0, 0);
    if (!out.error()) out.sync();
    out.close();
    // Looked at before the reply: a failed write can also end the transfer, and the client should
    // hear of a full disk (507) rather than of a failed download (502).
    if (const platform::WriteError err = out.error()) {
      drop_staged_file(app, part);
      return write_failure(err);
    }
    if (!reply.success()) {
      drop_staged_file(app, part);
      log::warning("Update download failed: " + (reply.connected ? "HTTP " + std::to_string(reply.status) : reply.error));
      return failure("update_download_failed", "The installer could not be downloaded", 502);
    }
  }
  // Size and digest are taken from the file on disk, not from the bytes counted on the way, so the
  // comparison covers what was really stored. A file that cannot be read fails it too.
  const std::optional<uint64_t> got = platform::file_size(app.files(), part);
  const std::string digest = got ? platform::sha256_file_hex(app.files(), part).value_or("") : std::string();
  if (!got || *got != r.size || digest != r.sha256) {
    drop_staged_file(app, part);
    log::warning("Update download refused: the installer does not match its signed size and digest");
    return failure("update_digest_mismatch", "The downloaded installer does not match the signed release", 502);
  }
  fs::path manifest_path = final_path;
  manifest_path += MANIFEST_SUFFIX;
  // The envelope is saved as received, since find_staged verifies its signature later. It is
  // written before the installer takes its final name: if the program stops in between, the
  // manifest has no installer beside it and is skipped.
  const platform::WriteError err = platform::write_file_atomic(app.files(), manifest_path, fetched.envelope);
  if (err) {
    drop_staged_file(app, part);
    return write_failure(err);
  }
  // The installer is started by this program later: one that cannot be made runnable is no download.
  platform::FileStatus st;
  platform::WriteError runnable{app.files().status(part, st), part};
  // Adds the owner's execute bit and keeps the rest: 0644 becomes 0744. Done on the ".part" file,
  // so the installer is runnable before it takes its final name.
  if (!runnable) runnable = platform::set_file_mode(app.files(), part, st.mode | 0100);
  if (runnable) {
    drop_staged_file(app, part);
    drop_staged_file(app, manifest_path);
    return write_failure(runnable);
  }
  // The manifest names a staged installer only beside it: a download that cannot take its name
  // leaves neither.
  if (const platform::WriteError moved = platform::rename_durably(app.files(), part, final_path)) {
    drop_staged_file(app, part);
    drop_staged_file(app, manifest_path);
    return write_failure(moved);
  }
  log::info("Update " + r.version + " downloaded to " + final_path.string());
  return Response::json({{"ok", true}, {"staged", release_json(r)}});
}

Response api_update_apply(core::App& app, Request& req) {
  Json body = req.json_object();
  // Whether to go on with jobs on their way: an installer started and the program ended on a text's
  // truth would be a caller's slip acted on.
  const bool force = core::body_yes_or_no(body, "force");
  auto busy = parts::pipeline_busy(app);
  if (!busy.empty() && !force) {
    Json shown = Json::array();
    for (size_t i = 0; i < busy.size() && i < BUSY_SHOWN; ++i) shown.push_back(busy[i]);
    return Response::json({{"error", app.i18n.t("err_jobs_still_going_through_onyx_update", req.cookie("qv_lang"))},
                           {"code", "jobs_still_going"},
                           {"busy", shown}},
                          409);
  }
  auto staged = find_staged(app);
  if (!staged) return failure("update_nothing_staged", "No checked update is downloaded", 409);
  std::string digest;
  const std::optional<uint64_t> size = platform::file_size(app.files(), staged->installer);
  digest = platform::sha256_file_hex(app.files(), staged->installer).value_or("");
  // The file may have changed since the download, so it is measured against the signed values
  // again. Dropping the installer alone is enough: its manifest then no longer counts in
  // find_staged, and a new download writes both again.
  if (!size || *size != staged->release.size || digest != staged->release.sha256) {
    log::warning("Update apply refused: " + staged->installer.filename().string() + " no longer matches its signed digest");
    drop_staged_file(app, staged->installer);
    return failure("update_digest_mismatch", "The downloaded installer does not match the signed release", 409);
  }
  // Written before the installer starts, because consume_restart_marker looks for it afterwards
  // and judges its age by the epoch seconds inside. If it cannot be written, nothing is started.
  fs::path marker = staging_dir(app) / RESTART_MARKER_NAME;
  const platform::WriteError err = platform::write_file_atomic(app.files(), marker, std::to_string(util::now_epoch()));
  if (err) return write_failure(err);
  if (!platform::spawn_detached({staged->installer.string()})) {
    // A marker left behind would count as a fresh restart at the next start: said in the log.
    drop_staged_file(app, marker);
    return failure("update_start_failed", "The installer could not be started", 500);
  }
  log::info("Update " + staged->release.version + ": installer started, exiting in 1 s");
  // The exit runs later on a worker, which lets this handler return its answer first.
  app.workers.after("UpdateExit", UPDATE_EXIT_DELAY_S, [&app] { app.service<Updater>()->exit_now(); });
  return Response::json({{"ok", true}, {"version", staged->release.version}});
}

}  // namespace

void register_update_handlers(core::App& app, core::HandlerMap& h) {
  h["api_check_update"] = [&app](Request& r) { return api_check_update(app, r); };
  h["api_update_status"] = [&app](Request& r) { return api_update_status(app, r); };
  h["api_update_download"] = [&app](Request& r) { return api_update_download(app, r); };
  h["api_update_apply"] = [&app](Request& r) { return api_update_apply(app, r); };
}

}  // namespace tollmark::setup
