#pragma once
// A mount of the day's that must not outlive it (a small disk under a printer folder or a hot
// folder): a small process waits for the day's end and, should the day end without taking the
// mount away itself (an exception nobody caught, an abort, a signal, a SIGKILL), unmounts it. The
// network share has a guard of its own, which also lets a stopped share answer first.
#include <sys/types.h>

#include <filesystem>

namespace tollmark::shopday {

class MountGuard {
 public:
  // Guards the mount at `mount` (made before or after; a guard of a path that is no mount when the
  // day ends does nothing).
  explicit MountGuard(const std::filesystem::path& mount);
  // The day took the mount away itself: the guard ends without a word.
  ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

  bool armed() const { return guard_ > 0; }

 private:
  pid_t guard_ = -1;
  int pipe_ = -1;  // the guard's end of life: closed without a word, it unmounts
};

}  // namespace tollmark::shopday
