#pragma once
// Changing and saving the settings from a route, in one step: the change and its save run under one
// hold of the settings, so no other change comes between them; a save that fails is answered as
// failed (507 when the disk is full, else 500 with the write's error) and undoes that change alone.
#include <functional>
#include <vector>

#include "core/app.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {

// Translation keys of the answers to a settings save that failed.
constexpr const char* SETTINGS_DISK_FULL_KEY = "err_settings_disk_full";
constexpr const char* SETTINGS_NOT_SAVED_KEY = "err_settings_not_saved";

// What every change of the settings must pass before anyone reads it or it is saved, whichever
// road makes it: the App gives it to its settings store when it is made, so every update() runs it
// (settings::Settings), and the subsystems above this folder add their rules at start (the folder and
// part-name rules). A rule gets the document before and after the change and throws
// core::HttpError to refuse it. Reach it with app.service<SettingsRules>(); safe from any thread.
class SettingsRules : public settings::SettingsRule {
 public:
  using Rule = std::function<void(const Json& before, const Json& after)>;
  explicit SettingsRules(App&) {}
  void add(Rule rule);
  bool empty() const;
  // Runs every rule; the first refusal is thrown.
  void check(const Json& before, const Json& after) const override;

 private:
  mutable util::Mutex mu_;
  std::vector<Rule> rules_ TM_GUARDED_BY(mu_);
};

// Applies `change` to the document and saves it under one hold of the settings lock (the store
// checks it against the SettingsRules first). When `change` throws, a rule refuses, or the save
// fails, the document is
// left as `change` found it; a failed save throws core::HttpError 507 (disk full) or 500 (another
// write error, its errno text in the field `detail`, with no path of this PC in it).
void change_and_save_settings(App& app, const std::function<void(Json&)>& change);

// A change the program makes itself (a watcher's scan, a detected program, a start-up setting):
// applied under one hold of the settings lock, the store checking it against the SettingsRules. A
// change a rule refuses is logged (with `what`, the change's name) and not stored; returns whether
// it was stored. Not saved here; a save inside `change` writes only what the rules took.
bool change_settings_checked(App& app, const std::string& what, const std::function<void(Json&)>& change);

}  // namespace tollmark::core
