#pragma once
// What the program looked at: the opens, reads and changes of a folder and what is in it, counted
// through inotify, so that a caller refused is seen to have had nothing looked at.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace tollmark::shopday {

// Opens and reads of a folder and what is in it, seen through inotify (a look by its status alone
// is not seen: the folder is also listed and opened by any look worth the name).
class Looks {
 public:
  explicit Looks(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS | IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB);
  }
  ~Looks() {
    if (fd_ >= 0) ::close(fd_);
  }
  Looks(const Looks&) = delete;
  Looks& operator=(const Looks&) = delete;
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }
  // The events since the last count.
  int count() {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(fd_, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buf + at)->len)) ++n;
    return n;
  }

 private:
  int fd_ = -1, watch_ = -1;
};

}  // namespace tollmark::shopday
