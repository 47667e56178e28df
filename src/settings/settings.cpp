#include "settings/settings.hpp"

#include "settings/settings_defaults.hpp"
#include "settings/settings_store.hpp"

namespace tollmark::web {

std::filesystem::path Settings::path() const {
  util::RecursiveMutexLock lk(mu_);
  return path_;
}

void Settings::set_path(std::filesystem::path p) {
  util::RecursiveMutexLock lk(mu_);
  path_ = std::move(p);
}

std::filesystem::path Settings::backup_path() const { return config_backup_path(path()); }

Json Settings::get(const std::string& key, Json fallback) const {
  util::RecursiveMutexLock lk(mu_);
  auto it = doc_.find(key);
  if (it == doc_.end()) return fallback;
  return *it;
}

std::string Settings::get_text(const std::string& key, const std::string& fallback) const {
  util::RecursiveMutexLock lk(mu_);
  auto it = doc_.find(key);
  if (it == doc_.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

bool Settings::get_bool(const std::string& key) const {
  util::RecursiveMutexLock lk(mu_);
  auto it = doc_.find(key);
  return it != doc_.end() && util::truthy(*it);
}

Json Settings::snapshot() const {
  util::RecursiveMutexLock lk(mu_);
  return doc_;
}

void Settings::read(const std::function<void(const Json&)>& fn) const {
  util::RecursiveMutexLock lk(mu_);
  fn(doc_);
}

void Settings::update(const std::function<void(Json&)>& fn) {
  util::RecursiveMutexLock lk(mu_);
  Json before = doc_;
  try {
    fn(doc_);
  } catch (...) {
    doc_ = std::move(before);  // all or nothing: a change that failed (its save included) is undone
    ++revision_;
    throw;
  }
  // A reading that left the document as it was (many routes normalise it in passing) is no change.
  if (doc_ != before) ++revision_;
}

void Settings::set(const std::string& key, Json value) {
  util::RecursiveMutexLock lk(mu_);
  doc_[key] = std::move(value);
  ++revision_;
}

void Settings::replace(Json document) {
  util::RecursiveMutexLock lk(mu_);
  doc_ = document.is_object() ? std::move(document) : Json::object();
  ++revision_;
}

void Settings::block_saves(const std::filesystem::path& p) {
  util::RecursiveMutexLock lk(mu_);
  blocked_.insert(p.string());
}

bool Settings::saves_blocked(const std::filesystem::path& p) const {
  util::RecursiveMutexLock lk(mu_);
  return blocked_.count(p.string()) > 0;
}

void Settings::use_files(std::shared_ptr<platform::FileSystem> files) { files_ = std::move(files); }

platform::WriteError Settings::save() {
  util::RecursiveMutexLock lk(mu_);
  if (path_.empty()) return {std::make_error_code(std::errc::invalid_argument), path_};
  return write_config_file(*files_, doc_, path_, saves_blocked(path_));
}

}  // namespace tollmark::web
