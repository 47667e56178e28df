#pragma once
// The settings document: one ordered JSON object shared by every thread of the process. Readers
// (get()/snapshot()/read()) take the current document as an unchangeable snapshot, swapped under a
// short lock of its own, so a read never waits for a change or a save, nor for the disk. Changes
// (update(), set(), replace()) and saves are ordered by a second, re-entrant lock that readers never
// take: update() changes a copy and publishes it when it returns, so a save inside update() writes
// the new document before anyone else can read it. A change that must not outlive a failed save
// saves inside update() and throws on failure: the copy is dropped and the document stays as it was.
// The thread inside update() reads its own unpublished copy. Watchers keep a reference to this
// object, never a copy.
//
// Every change passes the store's rule (use_rule()) before anyone can read it or it reaches the
// disk: a change the rule refuses throws what the rule threw and leaves the document as it was. A
// store without a rule (a bare one in a unit test) takes every change.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/file_system.hpp"
#include "platform/write_error.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::settings {

// What every change of the document must pass: gets the document before and after the change and
// throws to refuse it. Judges only what the change brings; safe from any thread.
class SettingsRule {
 public:
  virtual ~SettingsRule() = default;
  virtual void check(const Json& before, const Json& after) const = 0;
};

class Settings {
 public:
  Settings() = default;
  explicit Settings(std::filesystem::path path) : path_(std::move(path)) {}

  // The file system the saves write through (the App's; the machine's own until set).
  void use_files(std::shared_ptr<platform::FileSystem> files);
  // The rule every later change passes (the App's; none until set). Set before any thread runs.
  void use_rule(std::shared_ptr<const SettingsRule> rule);
  platform::FileSystem& files() const { return *files_; }

  // The settings file; set by main before the load.
  std::filesystem::path path() const;
  void set_path(std::filesystem::path p);
  // The mirror of the settings file: its full path with ".bak" appended.
  std::filesystem::path backup_path() const;

  Json get(const std::string& key, Json fallback = nullptr) const;   // a copy of one value
  std::string get_text(const std::string& key, const std::string& fallback = "") const;
  bool get_bool(const std::string& key) const;                       // Python truthiness
  Json snapshot() const;                                             // a copy of the whole document
  void read(const std::function<void(const Json&)>& fn) const;
  // The current document itself, unchangeable, without a copy (the thread inside update() is
  // given its unpublished copy).
  std::shared_ptr<const Json> current() const;
  // Changes the document under the change lock; when `fn` or the rule throws, the document is left
  // as it was before and the exception goes on to the caller. An update() inside another one is
  // judged on what it brings itself, and the whole change again when the outer one ends.
  void update(const std::function<void(Json& doc)>& fn);
  void set(const std::string& key, Json value);                      // judged as update() is
  // Installs a loaded document as it stands (the file on the disk, not a change the rule judges).
  void replace(Json document);

  // Writes the document to the settings file, then the same text to its mirror (format and rules in
  // settings_store.hpp). Returns no error on success, else the error (code and path) of the
  // settings file's write. A path whose saves are blocked is left untouched and fails with EPERM
  // (logged); a failed mirror write is logged and counts as success. A thread that holds the change
  // lock may save; inside update() the save writes the changed copy, and a copy the rule refuses
  // is not written: the rule's exception is thrown.
  platform::WriteError save();

  // Refuses every later save to `p` until the process ends (a settings file that could not be read
  // at the start is never overwritten).
  void block_saves(const std::filesystem::path& p);
  bool saves_blocked(const std::filesystem::path& p) const;

  // The change lock: held, no other thread changes or saves the document (readers go on).
  util::RecursiveMutex& mutex() const TM_RETURN_CAPABILITY(mu_) { return mu_; }

  // Counts the changes made through update(), set() and replace() (an update() that leaves the
  // document equal to what it was counts none): a reader that saw the same count before and after
  // its reading read one unchanged document.
  uint64_t revision() const { return revision_.load(); }

 private:
  void publish(Json doc) TM_REQUIRES(mu_);
  void judge(const Json& before, const Json& after) const TM_REQUIRES(mu_);
  // The copy update() is changing, when the calling thread is inside update(); else null.
  Json* own_change() const;

  mutable util::RecursiveMutex mu_;  // orders changes and saves; readers never take it
  Json* change_ TM_GUARDED_BY(mu_) = nullptr;  // the copy the running update() changes
  const Json* change_before_ TM_GUARDED_BY(mu_) = nullptr;  // the document that update() started from
  std::shared_ptr<const SettingsRule> rule_ TM_GUARDED_BY(mu_);
  std::atomic<std::thread::id> changer_{};      // the thread inside update(), if any
  mutable util::Mutex state_mu_;                // short: swapping the snapshot, the path
  std::shared_ptr<const Json> doc_ TM_GUARDED_BY(state_mu_) = std::make_shared<const Json>(Json::object());
  std::filesystem::path path_ TM_GUARDED_BY(state_mu_);
  std::set<std::string> blocked_ TM_GUARDED_BY(state_mu_);
  std::shared_ptr<platform::FileSystem> files_ = platform::local_file_system();  // set before any thread runs
  std::atomic<uint64_t> revision_{0};
};

}  // namespace tollmark::settings
