/*
 * Polls a small JSON file on a worker thread and holds the latest record for readers on other
 * threads. Each cycle builds a whole new record, then swaps one shared pointer under the watcher's
 * mutex, so file reading does not hold up get_state. The free functions at the end keep the App's
 * watcher in a service slot whose own mutex is taken before the watcher's.
 */
#include "rip/presets/hmi_state_watcher.hpp"

#include "core/app.hpp"
#include "core/services.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::rip {
namespace fs = std::filesystem;

namespace {

struct HmiWatcherSlot {
  explicit HmiWatcherSlot(core::App&) {}
  util::Mutex mu;
  std::shared_ptr<HmiStateWatcher> watcher TM_GUARDED_BY(mu);
};

// Whole intervals print without decimals: 2.0 gives "2", while 0.5 gives "0.500000".
std::string format_interval(double s) {
  return s == static_cast<double>(static_cast<long long>(s)) ? std::to_string(static_cast<long long>(s))
                                                             : std::to_string(s);
}

}  // namespace

Json default_hmi_state() {
  return Json{{"connected", false}, {"state", ""}, {"status", ""}, {"error", false}, {"error_message", ""}};
}

std::optional<Json> hmi_state_from(const Json& parsed, double now) {
  if (!parsed.is_object()) return std::nullopt;
  Json ts = util::get_or(parsed, "ts", 0);
  if (!ts.is_number() || ts.is_boolean()) return std::nullopt;
  double t = ts.get<double>();
  // A missing `ts` counts as 0 and so ends here as stale. With `now` at 1000, a `ts` of 985 gives
  // the default record, while 1030 is still accepted.
  if (now - t > HMI_STALE_S || t - now > HMI_FUTURE_LIMIT_S) return default_hmi_state();
  Json out = default_hmi_state();
  // Walking the default record's keys drops extra keys such as `ts` and leaves the default for
  // absent ones.
  for (auto it = out.begin(); it != out.end(); ++it)
    if (parsed.contains(it.key())) it.value() = parsed[it.key()];
  return out;
}

HmiStateWatcher::HmiStateWatcher(core::App& app, double interval_s)
    : app_(app),
      interval_s_(interval_s),
      state_file_(app.paths.base_dir / std::string(HMI_STATE_FILE)),
      state_(std::make_shared<const Json>(default_hmi_state())) {}

HmiStateWatcher::~HmiStateWatcher() {
  std::shared_ptr<core::Worker> w;
  {
    // The pointer is copied out so that stop runs without mu_, which the worker's read_once also
    // takes.
    util::MutexLock lk(mu_);
    w = worker_;
  }
  if (w) w->stop();
}

void HmiStateWatcher::start() {
  util::MutexLock lk(mu_);
  if (worker_) worker_->request_stop();
  // The wait comes before the read, so the default record stands for the first interval.
  worker_ = app_.workers.spawn("HMIErrorWatcher", [this](core::Worker& w) {
    while (w.wait_for(interval_s_)) read_once();
  });
  log::info("HMI error watcher started (reading " + state_file_.string() + " every " + format_interval(interval_s_) +
            "s)");
}

void HmiStateWatcher::stop() {
  util::MutexLock lk(mu_);
  if (worker_) worker_->request_stop();
}

Json HmiStateWatcher::get_state() const {
  util::MutexLock lk(mu_);
  return *state_;
}

void HmiStateWatcher::read_once() {
  // A failure at any step below leaves this default in place, so the last good record is not kept.
  Json next = default_hmi_state();
  if (platform::exists(app_.files(), state_file_)) {
    if (auto text = platform::read_file(app_.files(), state_file_)) {
      if (auto parsed = util::lenient_parse(*text)) {
        if (auto rec = hmi_state_from(*parsed, util::now_epoch())) next = std::move(*rec);
      }
    }
  }
  auto fresh = std::make_shared<const Json>(std::move(next));
  util::MutexLock lk(mu_);
  state_ = std::move(fresh);
}

std::shared_ptr<HmiStateWatcher> hmi_watcher(core::App& app) {
  auto slot = app.find_service<HmiWatcherSlot>();
  if (!slot) return nullptr;
  util::MutexLock lk(slot->mu);
  return slot->watcher;
}

void start_hmi_watcher(core::App& app) {
  auto slot = app.service<HmiWatcherSlot>();
  util::MutexLock lk(slot->mu);
  if (slot->watcher) slot->watcher->stop();
  // The old watcher lives on while a caller of hmi_watcher still holds it.
  slot->watcher = std::make_shared<HmiStateWatcher>(app);
  slot->watcher->start();
}

void stop_hmi_watcher(core::App& app) {
  auto slot = app.find_service<HmiWatcherSlot>();
  if (!slot) return;
  util::MutexLock lk(slot->mu);
  // The stopped watcher stays in the slot, so hmi_watcher still returns it with its last record.
  if (slot->watcher) slot->watcher->stop();
}

}  // namespace tollmark::rip
