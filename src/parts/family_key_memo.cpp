// The per-App memo of artwork family keys.
#include "parts/family_key_memo.hpp"

#include <functional>

#include "parts/artwork_family.hpp"

namespace tollmark::parts {

FamilyKeyMemo::Shard& FamilyKeyMemo::shard_of(const std::string& filename) {
  return shards_[std::hash<std::string>{}(filename) % SHARDS];
}

std::string FamilyKeyMemo::key_of(const std::string& filename) {
  Shard& shard = shard_of(filename);
  {
    util::ReaderMutexLock lock(shard.mu);
    auto it = shard.keys.find(filename);
    if (it != shard.keys.end()) return it->second;
  }
  std::string key = parts::artwork_family_key(filename);
  if (size_.load() >= FAMILY_KEY_MEMO_MAX) clear_all();
  util::WriterMutexLock lock(shard.mu);
  if (shard.keys.emplace(filename, key).second) ++size_;
  return key;
}

void FamilyKeyMemo::clear_all() {
  for (auto& shard : shards_) {
    util::WriterMutexLock lock(shard.mu);
    size_ -= shard.keys.size();
    shard.keys.clear();
  }
}

void FamilyKeyMemo::trim_if_full() {
  if (size_.load() > FAMILY_KEY_MEMO_MAX) clear_all();
}

size_t FamilyKeyMemo::size() { return size_.load(); }

}  // namespace tollmark::parts
