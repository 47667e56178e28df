/*
 * Keeps usage events in a JSON file until they are removed by id, pushed out by newer ones or
 * cleared. add and remove_ids read the whole list, change it and save it while holding one mutex,
 * so two threads cannot overwrite each other's changes. The list is not held in memory between
 * calls.
 */
#include "setup/usage_outbox.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "platform/file_names.hpp"
#include "core/services.hpp"
#include "setup/maker_server.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"

namespace tollmark::setup {

void usage_outbox_clear(core::App& app) { refuse_unless_cleared(app.service<UsageOutbox>()->clear(), "Usage outbox"); }

UsageOutbox::UsageOutbox(core::App& app) : app_(app) {}

std::filesystem::path UsageOutbox::path() const { return app_.paths.base_dir / "usage-outbox.json"; }

// The caller holds mu_. A missing file, an unreadable one and one without an "events" array all
// give an empty list, so the next save replaces whatever was there.
Json UsageOutbox::load_locked() {
  if (!platform::exists(app_.files(), path())) return Json::array();
  std::string text;
  const std::error_code ec = platform::read_whole_file(app_.files(), path(), text);
  std::optional<Json> doc = ec ? std::nullopt : util::lenient_parse(text);
  if (!doc) {
    log::warning("Usage outbox unreadable, starting a new one" + (ec ? ": " + ec.message() : std::string()));
    return Json::array();
  }
  Json events = util::get_or(*doc, "events");
  return events.is_array() ? events : Json::array();
}

void UsageOutbox::save_locked(const Json& events) { save_list_file(app_.files(), path(), "events", events); }

void UsageOutbox::add(const std::vector<Json>& events) {
  util::MutexLock lk(mu_);
  Json list = load_locked();
  for (const auto& e : events) list.push_back(e);
  // Over the limit the oldest events go, since new ones are added at the end: with 3 too many, the
  // first 3 are erased.
  if (list.size() > USAGE_OUTBOX_MAX)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - USAGE_OUTBOX_MAX));
  save_locked(list);
}

std::vector<Json> UsageOutbox::load() {
  util::MutexLock lk(mu_);
  Json list = load_locked();
  std::vector<Json> out;
  for (const auto& e : list)
    if (e.is_object()) out.push_back(e);
  return out;
}

// Works on the file as it is now, not on a list loaded earlier, so events added in between stay.
void UsageOutbox::remove_ids(const std::vector<std::string>& ids) {
  util::MutexLock lk(mu_);
  Json list = load_locked();
  Json kept = Json::array();
  for (const auto& e : list) {
    std::string id = util::get_text(e, "id");
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) kept.push_back(e);
  }
  save_locked(kept);
}

platform::WriteError UsageOutbox::clear() {
  util::MutexLock lk(mu_);
  const platform::WriteError err = platform::remove_durably(app_.files(), path());
  if (err) log::warning("Usage outbox could not be removed: " + err.describe());
  return err;
}

}  // namespace tollmark::setup
