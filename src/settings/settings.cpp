#include "settings/settings.hpp"

#include "settings/settings_defaults.hpp"
#include "settings/settings_store.hpp"

namespace tollmark::settings {

namespace {

// Marks the calling thread as the one inside update() for as long as it lives.
class ChangeScope {
 public:
  ChangeScope(Json*& slot, const Json*& before_slot, std::atomic<std::thread::id>& changer, Json& doc,
              const Json& before)
      : slot_(slot), before_slot_(before_slot), changer_(changer) {
    slot_ = &doc;
    before_slot_ = &before;
    changer_.store(std::this_thread::get_id(), std::memory_order_release);
  }
  ~ChangeScope() {
    changer_.store(std::thread::id{}, std::memory_order_release);
    slot_ = nullptr;
    before_slot_ = nullptr;
  }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;

 private:
  Json*& slot_;
  const Json*& before_slot_;
  std::atomic<std::thread::id>& changer_;
};

}  // namespace

std::filesystem::path Settings::path() const {
  util::MutexLock lk(state_mu_);
  return path_;
}

void Settings::set_path(std::filesystem::path p) {
  util::MutexLock lk(state_mu_);
  path_ = std::move(p);
}

std::filesystem::path Settings::backup_path() const { return config_backup_path(path()); }

// Only the thread inside update() ever sees its own mark, and that thread holds the change lock.
Json* Settings::own_change() const TM_NO_THREAD_SAFETY_ANALYSIS {
  if (changer_.load(std::memory_order_acquire) != std::this_thread::get_id()) return nullptr;
  return change_;
}

std::shared_ptr<const Json> Settings::current() const {
  // Inside update(): the copy being changed, not owned (it lives until that update() returns).
  if (const Json* mine = own_change()) return std::shared_ptr<const Json>(std::shared_ptr<const Json>(), mine);
  util::MutexLock lk(state_mu_);
  return doc_;
}

Json Settings::get(const std::string& key, Json fallback) const {
  const auto doc = current();
  auto it = doc->find(key);
  if (it == doc->end()) return fallback;
  return *it;
}

std::string Settings::get_text(const std::string& key, const std::string& fallback) const {
  const auto doc = current();
  auto it = doc->find(key);
  if (it == doc->end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

bool Settings::get_bool(const std::string& key) const {
  const auto doc = current();
  auto it = doc->find(key);
  return it != doc->end() && util::truthy(*it);
}

Json Settings::snapshot() const { return *current(); }

void Settings::read(const std::function<void(const Json&)>& fn) const { fn(*current()); }

void Settings::publish(Json doc) {
  auto next = std::make_shared<const Json>(std::move(doc));
  std::shared_ptr<const Json> old;
  {
    util::MutexLock lk(state_mu_);
    old = std::move(doc_);
    doc_ = std::move(next);
  }
  ++revision_;
  // `old` goes with its last reader, outside the short lock.
}

void Settings::judge(const Json& before, const Json& after) const {
  if (rule_ && after != before) rule_->check(before, after);
}

void Settings::update(const std::function<void(Json&)>& fn) {
  util::RecursiveMutexLock lk(mu_);
  if (change_) {
    // An update() inside another one (this thread): part of the outer change, published with it;
    // what it brings is judged now, so a refusal undoes this part alone.
    Json before = *change_;
    try {
      fn(*change_);
      judge(before, *change_);
    } catch (...) {
      *change_ = std::move(before);
      throw;
    }
    return;
  }
  const std::shared_ptr<const Json> before = current();
  Json doc = *before;
  try {
    ChangeScope scope(change_, change_before_, changer_, doc, *before);
    fn(doc);
    judge(*before, doc);
  } catch (...) {
    ++revision_;  // the copy is dropped: all or nothing, a failed save or a refusal included
    throw;
  }
  // A reading that left the document as it was (many routes normalise it in passing) is no change.
  if (doc != *before) publish(std::move(doc));
}

void Settings::set(const std::string& key, Json value) {
  util::RecursiveMutexLock lk(mu_);
  if (change_) {
    (*change_)[key] = std::move(value);  // judged with the change it is part of
    return;
  }
  const std::shared_ptr<const Json> before = current();
  Json doc = *before;
  doc[key] = std::move(value);
  judge(*before, doc);
  publish(std::move(doc));
}

void Settings::replace(Json document) {
  util::RecursiveMutexLock lk(mu_);
  Json doc = document.is_object() ? std::move(document) : Json::object();
  if (change_) {
    *change_ = std::move(doc);
    return;
  }
  publish(std::move(doc));
}

void Settings::block_saves(const std::filesystem::path& p) {
  util::MutexLock lk(state_mu_);
  blocked_.insert(p.string());
}

bool Settings::saves_blocked(const std::filesystem::path& p) const {
  util::MutexLock lk(state_mu_);
  return blocked_.count(p.string()) > 0;
}

void Settings::use_files(std::shared_ptr<platform::FileSystem> files) { files_ = std::move(files); }

void Settings::use_rule(std::shared_ptr<const SettingsRule> rule) {
  util::RecursiveMutexLock lk(mu_);
  rule_ = std::move(rule);
}

platform::WriteError Settings::save() {
  // Saves are ordered by the change lock alone: readers go on with the published document while
  // the file is written and synced.
  util::RecursiveMutexLock lk(mu_);
  const std::filesystem::path p = path();
  if (p.empty()) return {std::make_error_code(std::errc::invalid_argument), p};
  const std::shared_ptr<const Json> doc = current();
  // Inside update(): the changed copy reaches the disk only once the rule takes it.
  if (change_ && change_before_ && own_change()) judge(*change_before_, *doc);
  return write_config_file(*files_, *doc, p, saves_blocked(p));
}

}  // namespace tollmark::settings
