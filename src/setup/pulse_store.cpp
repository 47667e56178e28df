#include "setup/pulse_store.hpp"

#include "core/app.hpp"
#include "platform/file_names.hpp"
#include "core/services.hpp"
#include "core/settings_save.hpp"
#include "core/write_refusal.hpp"
#include "platform/atomic_file.hpp"
#include "setup/maker_server.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"

namespace tollmark::setup {

bool pulse_allowed(const Json& cfg) {
  bool consent = !cfg.is_object() || !cfg.contains("site_pulse") || util::truthy(cfg["site_pulse"]);
  return consent && util::truthy(util::get_or(cfg, "onboarding_completed"));
}

bool pulse_allowed(const core::App& app) {
  bool allowed = false;
  app.settings.read([&](const Json& cfg) { allowed = pulse_allowed(cfg); });
  return allowed;
}

void set_site_pulse(core::App& app, Json& cfg, bool enabled) {
  cfg["site_pulse"] = enabled;
  // Consent taken back while its pulses cannot be deleted is refused as a save that failed.
  if (!enabled) refuse_unless_cleared(app.service<PulseStore>()->clear(), "Site pulse outbox");
}

PulseStore::PulseStore(core::App& app) : app_(app) {}

std::filesystem::path PulseStore::state_path() const { return app_.paths.base_dir / PULSE_STATE_FILE; }
std::filesystem::path PulseStore::outbox_path() const { return app_.paths.base_dir / PULSE_OUTBOX_FILE; }

Json PulseStore::read_object(const std::filesystem::path& p) {
  if (!platform::exists(app_.files(), p)) return Json::object();
  std::string text, err;
  std::optional<Json> v;
  if (const std::error_code ec = platform::read_whole_file(app_.files(), p, text)) {
    err = ec.message();
  } else {
    v = util::lenient_parse(text, &err);
  }
  if (!v) {
    log::warning("Site pulse: " + p.filename().string() + " unreadable, starting a new one: " + err);
    return Json::object();
  }
  return v->is_object() ? *v : Json::object();
}

void PulseStore::write_object(const std::filesystem::path& p, const Json& value) {
  std::string text = value.dump(-1, ' ', true);
  platform::AtomicWriteOptions opt;
  opt.mode = 0600;
  const platform::WriteError err = platform::write_file_atomic(app_.files(), p, text, opt);
  platform::throw_if_failed(err);
}

Json PulseStore::state() {
  std::lock_guard lk(mu_);
  return read_object(state_path());
}

void PulseStore::set_state(const Json& changes) {
  std::lock_guard lk(mu_);
  Json s = read_object(state_path());
  for (const auto& [k, v] : changes.items()) s[k] = v;
  write_object(state_path(), s);
}

Json PulseStore::load_list() {
  Json doc = read_object(outbox_path());
  Json list = util::get_or(doc, "pulses");
  return list.is_array() ? list : Json::array();
}

void PulseStore::save_list(const Json& list) { save_list_file(app_.files(), outbox_path(), "pulses", list); }

std::vector<Json> PulseStore::outbox() {
  Json list;
  {
    std::lock_guard lk(mu_);
    list = load_list();
  }
  std::vector<Json> out;
  for (const auto& p : list)
    if (p.is_object() && p.contains("pulse_id") && p["pulse_id"].is_string() && !p["pulse_id"].get<std::string>().empty())
      out.push_back(p);
  return out;
}

void PulseStore::add(const Json& pulse) {
  std::lock_guard lk(mu_);
  Json list = load_list();
  list.push_back(pulse);
  if (list.size() > PULSE_OUTBOX_MAX) {
    size_t dropped = list.size() - PULSE_OUTBOX_MAX;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(dropped));
    log::info("Site pulse outbox full: dropped the " + std::to_string(dropped) + " oldest pulse(s)");
  }
  save_list(list);
}

void PulseStore::remove(const std::string& pulse_id) {
  std::lock_guard lk(mu_);
  Json list = load_list();
  Json kept = Json::array();
  for (const auto& p : list)
    if (!(p.is_object() && p.contains("pulse_id") && p["pulse_id"] == pulse_id)) kept.push_back(p);
  save_list(kept);
}

platform::WriteError PulseStore::clear() {
  std::lock_guard lk(mu_);
  const platform::WriteError err = platform::remove_durably(app_.files(), outbox_path());
  if (err) log::warning("Site pulse outbox could not be removed: " + err.describe());
  return err;
}

double PulseStore::last_update_check_at() {
  double at = last_update_check_.load();
  if (at != 0) return at;
  Json v = util::get_or(state(), "last_update_check");
  return v.is_number() ? v.get<double>() : 0.0;
}

}  // namespace tollmark::setup
