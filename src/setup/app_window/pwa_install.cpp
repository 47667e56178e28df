#include "setup/app_window/pwa_install.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/app.hpp"
#include "setup/app_window/app_origin.hpp"
#include "setup/app_window/app_record.hpp"
#include "setup/app_window/app_window.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::setup {
namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_since(Clock::time_point t0) {
  return util::format_fixed(std::chrono::duration<double>(Clock::now() - t0).count(), 1);
}

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool is_runtime_error(const AppWindowFailure& f) { return f.kind == "RuntimeError"; }

}  // namespace

std::vector<std::string> headless_args(const fs::path& profile) {
  return {"--remote-debugging-pipe", "--headless=new", "--user-data-dir=" + profile.string(), "--no-first-run",
          "--no-default-browser-check", "--disable-default-apps", "about:blank"};
}

bool onboarding_done(core::App& app) { return !util::trim(app.settings.get_text("onyx_root")).empty(); }

bool manifest_parsed(CdpPipe& cdp, const std::string& session, const std::string& origin) {
  Json page;
  try {
    page = cdp.call("Runtime.evaluate",
                    Json{{"expression", "document.readyState + ' ' + location.href"}, {"returnByValue", true}}, session);
  } catch (const AppWindowFailure& f) {
    if (is_runtime_error(f)) return false;
    throw;
  }
  std::string value = text_of(page.is_object() ? util::get_or(page, "result", Json::object()) : Json::object(), "value");
  auto space = value.find(' ');
  std::string state = value.substr(0, space);
  std::string href = space == std::string::npos ? "" : value.substr(space + 1);
  // The browser writes a page address without its scheme's default port.
  if (state != "complete") return false;
  std::string prefix = origin_key(origin) + "/";
  if (href.rfind(origin + "/", 0) != 0 && href.rfind(prefix, 0) != 0) return false;
  Json manifest;
  try {
    manifest = cdp.call("Page.getAppManifest", Json::object(), session);
  } catch (const AppWindowFailure& f) {
    if (is_runtime_error(f)) return false;
    throw;
  }
  if (text_of(manifest, "url").empty()) throw AppWindowFailure("RuntimeError", "the page at " + href + " links no manifest");
  return util::truthy(util::get_or(manifest, "data")) && !util::truthy(util::get_or(manifest, "errors"));
}

std::string pwa_install(platform::FileSystem& files, const fs::path& exe, const fs::path& profile, const std::string& origin, double budget_s,
                        const std::vector<std::string>& remove_origins) {
  const std::string manifest_id = origin + "/";
  {
    CdpPipe cdp(exe.string(), headless_args(profile), budget_s);  // its budget is the whole install's
    for (const auto& stale : remove_origins) {
      try {
        cdp.call("PWA.uninstall", Json{{"manifestId", stale + "/"}});
        log::info("App frame: uninstalled the app for " + stale);
      } catch (const AppWindowFailure& f) {
        if (!is_runtime_error(f)) throw;
        log::info("App frame: could not uninstall the app for " + stale + " (" + f.what() + ")");
      }
    }
    Json target = cdp.call("Target.createTarget", Json{{"url", manifest_id}});
    std::string target_id = text_of(target, "targetId");
    if (target_id.empty()) throw AppWindowFailure("RuntimeError", "Target.createTarget answered no targetId");
    Json attached = cdp.call("Target.attachToTarget", Json{{"targetId", target_id}, {"flatten", true}});
    std::string session = text_of(attached, "sessionId");
    if (session.empty()) throw AppWindowFailure("RuntimeError", "Target.attachToTarget answered no sessionId");
    std::string reason = "the manifest was never parsed";
    while (true) {
      if (manifest_parsed(cdp, session, origin)) {
        try {
          cdp.call("PWA.install", Json{{"manifestId", manifest_id}}, session);
          break;
        } catch (const AppWindowFailure& f) {
          if (!is_runtime_error(f) || util::to_lower(f.what()).find("notinstallable") == std::string::npos) throw;
          reason = f.what();
        }
      }
      if (cdp.left() < 0) throw AppWindowFailure("TimeoutError", reason);
      std::this_thread::sleep_for(std::chrono::duration<double>(APP_POLL_S));
    }
    cdp.call("PWA.changeAppUserSettings", Json{{"manifestId", manifest_id}, {"displayMode", "standalone"}});
    cdp.close();
  }
  auto id = app_id_from_database(files, profile, origin);
  if (!id) throw AppWindowFailure("RuntimeError", "installed, but the web app database names no app for this origin");
  return *id;
}

std::optional<std::string> installed_app_for(core::App& app, const fs::path& exe, const fs::path& profile,
                                             const std::string& url) {
  const std::string origin = app_origin(url);
  const std::string key = origin_key(origin);
  auto record = read_app_record(app.files(), profile);
  if (record && origin_key(util::get_text(*record, "origin")) == key) {
    std::string id = util::get_text(*record, "app_id");
    if (installed_app_ids(app.files(), profile).count(id)) return id;
  }
  if (auto id = app_id_from_database(app.files(), profile, origin)) {
    write_app_record(app.files(), profile, origin, *id);
    log::info("App frame: found " + origin + " already installed as " + *id + "; recorded it");
    return id;
  }
  if (!onboarding_done(app)) {
    log::info("App frame: onboarding is not finished (the wizard has no manifest); not installing now");
    return std::nullopt;
  }
  if (profile_in_use(profile)) {
    log::info("App frame: " + profile.string() + " is open in a browser; not installing for " + origin + " now");
    return std::nullopt;
  }
  std::set<std::string> stale_set = loopback_app_origins(app.files(), profile);
  if (record) {
    const Json& o = (*record)["origin"];
    stale_set.insert(o.is_string() ? o.get<std::string>() : o.dump());
  }
  std::vector<std::string> stale;
  for (const auto& o : stale_set)
    if (origin_key(o) != key) stale.push_back(o);
  auto t0 = Clock::now();
  app.service<AppWindow>()->set_just_installed(profile.string());
  try {
    std::string id = pwa_install(app.files(), exe, profile, origin, APP_INSTALL_BUDGET_S, stale);
    write_app_record(app.files(), profile, origin, id);
    log::info("App frame: installed " + origin + " as " + id + " in " + seconds_since(t0) + "s");
    return id;
  } catch (const std::exception& e) {
    std::string kind = failure_kind(e), text = failure_text(e);
    if (auto id = app_id_from_database(app.files(), profile, origin)) {
      write_app_record(app.files(), profile, origin, *id);
      log::info("App frame: install for " + origin + " reported " + kind + " (" + text + ") after " + seconds_since(t0) +
                "s, but it is installed as " + *id + "; recorded it");
      return id;
    }
    log::info("App frame: install for " + origin + " failed after " + seconds_since(t0) + "s (" + kind + ": " + text +
              "); opening the plain app window");
    return std::nullopt;
  }
}

}  // namespace tollmark::setup
