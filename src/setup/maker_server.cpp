#include "setup/maker_server.hpp"

#include <algorithm>
#include <cmath>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "core/write_refusal.hpp"
#include "platform/file_names.hpp"
#include "platform/atomic_file.hpp"
#include "platform/http_client.hpp"
#include "setup/pulse_store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::setup {

bool is_dev_build(const core::App& app) { return !app.shipped_build.load(); }

std::string server_base_of(const std::string& update_url) {
  std::string url = util::trim(update_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return {};
  std::string low = util::to_lower(url);
  if (low.rfind("https://", 0) == 0) return url;
  if (low.rfind("http://", 0) == 0) {
    // Plain http carries reports and pulses in the clear: only to this PC's loopback.
    auto u = platform::parse_http_url(url);
    if (u && platform::is_loopback_host(u->host)) return url;
  }
  return {};
}

std::string server_base(const core::App& app) {
  Json v = app.settings.get("update_url");
  return server_base_of(v.is_string() ? v.get<std::string>() : std::string());
}

double backoff_wait_s(int fails) {
  if (fails < 1) fails = 1;
  double wait = USAGE_BACKOFF_BASE_S * std::pow(2.0, std::min(fails - 1, 20));
  return std::min(wait, USAGE_BACKOFF_MAX_S);
}

bool refused_for_good(int status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

void ForwardBackoff::succeeded() {
  fails = 0;
  next = 0.0;
}

bool ForwardBackoff::holding() const { return util::steady_seconds() < next.load(); }

double ForwardBackoff::failed() {
  ++fails;
  double wait = backoff_wait_s(fails);
  next = util::steady_seconds() + wait;
  return wait;
}

void ForwardBackoff::settle(const std::string& failure, const std::string& what) {
  if (failure.empty()) {
    succeeded();
    return;
  }
  double wait = failed();
  log::debug(what + " could not be forwarded (" + failure + "); next try in " + std::to_string(static_cast<int>(wait / 60)) +
             " min");
}

void save_list_file(platform::FileSystem& files, const std::filesystem::path& path, const char* member, const Json& list) {
  if (list.empty()) {
    platform::throw_if_failed(platform::remove_durably(files, path));
    return;
  }
  platform::AtomicWriteOptions opt;
  opt.mode = 0600;
  const platform::WriteError err = platform::write_file_atomic(files, path, Json{{member, list}}.dump(-1, ' ', true), opt);
  platform::throw_if_failed(err);
}

void refuse_unless_cleared(const platform::WriteError& err, const char* what) {
  if (err) throw core::write_refusal(err, what, core::SETTINGS_NOT_SAVED_KEY, "settings_not_saved", core::SETTINGS_DISK_FULL_KEY);
}

void note_update_check(core::App& app, double when) {
  app.service<PulseStore>()->note_update_check(when == 0 ? util::now_epoch() : when);
}

}  // namespace tollmark::setup
