// The per-App memo of artwork family keys.
#include "db/family_key_memo.hpp"

#include "jobs/artwork_family.hpp"

namespace tollmark::db {

std::string FamilyKeyMemo::key_of(const std::string& filename) {
  {
    std::lock_guard lock(mu_);
    auto it = keys_.find(filename);
    if (it != keys_.end()) return it->second;
  }
  // Computed without the lock, so other threads are not held up; two may compute the same name,
  // and emplace then keeps the first entry.
  std::string key = jobs::artwork_family_key(filename);
  std::lock_guard lock(mu_);
  // Emptied before the insertion: at 300000 entries the map restarts with one.
  if (keys_.size() >= FAMILY_KEY_MEMO_MAX) keys_.clear();
  keys_.emplace(filename, key);
  return key;
}

void FamilyKeyMemo::trim_if_full() {
  std::lock_guard lock(mu_);
  if (keys_.size() > FAMILY_KEY_MEMO_MAX) keys_.clear();
}

size_t FamilyKeyMemo::size() {
  std::lock_guard lock(mu_);
  return keys_.size();
}

}  // namespace tollmark::db
