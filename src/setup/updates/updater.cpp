/*
 * Holds what update requests share and fetches the release manifest. fetch_manifest gives a
 * failure before the check (no server or key, oversized reply, no connection, bad status) a code
 * and message, and otherwise hands the body to check_release_manifest. One mutex guards the key
 * and the exit step, a second is lent out as the download lock, and the progress counters are
 * atomics so that a status request can read them while a download runs.
 */
#include "setup/updates/updater.hpp"

#include "core/app.hpp"
#include "core/outgoing_calls.hpp"
#include "core/exit_path.hpp"
#include "core/user_agent.hpp"
#include "platform/http_client.hpp"
#include "setup/maker_server.hpp"

#ifndef TOLLMARK_RELEASE_PUBLIC_KEY
#define TOLLMARK_RELEASE_PUBLIC_KEY ""
#endif

namespace tollmark::setup {

std::string update_channel(const Json& cfg) {
  return util::get_text(cfg, "update_channel") == "beta" ? "beta" : "stable";
}

double installer_download_deadline_s(uint64_t size) {
  // The division is in whole numbers: 100 MiB gives 60 + 400 = 460 seconds, and a remainder under
  // 256 KiB adds nothing.
  return INSTALLER_DOWNLOAD_BASE_S + static_cast<double>(size / INSTALLER_DOWNLOAD_MIN_RATE);
}

void Updater::set_download_progress(uint64_t received, uint64_t size) {
  size_.store(size);
  received_.store(received);
}

std::pair<uint64_t, uint64_t> Updater::download_progress() const { return {received_.load(), size_.load()}; }

Updater::Updater(core::App& app) : app_(app), key_(TOLLMARK_RELEASE_PUBLIC_KEY) {
  exit_ = [this] { core::close_and_exit(app_, "Exiting for the update installer"); };
}

std::string Updater::public_key() const {
  std::lock_guard lk(mu_);
  return key_;
}

void Updater::set_public_key(std::string key) {
  std::lock_guard lk(mu_);
  key_ = std::move(key);
}

void Updater::set_exit(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  exit_ = std::move(fn);
}

void Updater::exit_now() {
  std::function<void()> fn;
  {
    // The step is copied under the lock and called after its release, so an exit step that calls
    // back into this object does not block on mu_.
    std::lock_guard lk(mu_);
    fn = exit_;
  }
  if (fn) fn();
}

Updater::Fetched Updater::fetch_manifest() {
  Fetched f;
  std::string base = server_base(app_);
  if (base.empty() || public_key().empty()) {
    f.check.code = "update_not_configured";
    f.check.error = "Updates are not configured on this installation";
    return f;
  }
  std::string channel = update_channel(app_.settings.snapshot());
  platform::HttpCall call;
  call.url = base + (channel == "beta" ? "/beta/version.json" : "/version.json");
  call.headers.emplace("User-Agent", core::user_agent(app_));
  call.max_reply_bytes = RELEASE_MANIFEST_MAX_BYTES;
  call.deadline_s = UPDATE_MANIFEST_DEADLINE_S;
  call.connect_timeout_s = 5;
  call.read_timeout_s = 15;
  call.calls = &core::outgoing_calls(app_);
  auto reply = platform::http_call(call);
  // Asked first, so that an oversized reply gets its own code and does not pass for an unreachable
  // server.
  if (reply.too_large) {
    f.check.code = "update_bad_manifest";
    f.check.error = "The release manifest is too large";
    return f;
  }
  if (!reply.connected) {
    f.check.code = "update_unreachable";
    f.check.error = "The update server could not be reached: " + reply.error;
    return f;
  }
  if (!reply.success()) {
    f.check.code = "update_unreachable";
    f.check.error = "The update server answered HTTP " + std::to_string(reply.status);
    return f;
  }
  f.envelope = reply.body;
  f.check = check_release_manifest(reply.body, public_key());
  if (f.check.release) note_update_check(app_);
  return f;
}

}  // namespace tollmark::setup
