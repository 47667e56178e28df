#pragma once
// A folder that behaves as a network share does: a FUSE mount (bindfs) that mirrors a backing
// folder, for the length of a test or a shop day. Stopping the bindfs process makes every call into
// the mount block in the kernel as a dead share's calls do (a status, a listing, an open all hang;
// a SIGKILL of the blocked caller still ends it); letting it run again makes the share answer.
// The mount needs /dev/fuse, bindfs on PATH and the right to mount; where one is missing,
// available() is false and reason() says which.
//
// A stopped bindfs would hang every later process that touches the mount, so the share is always
// let answer again and unmounted: by the destructor, and, should this process end without it (a
// crash, a SIGKILL), by a small guard process that waits for this one's end.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace tollmark::test {

class FuseShare {
 public:
  // Mirrors `backing` at `mount` (both created when missing; `mount` must be empty).
  FuseShare(const std::filesystem::path& backing, const std::filesystem::path& mount);
  ~FuseShare();  // answers again, unmounts, ends bindfs and the guard
  FuseShare(const FuseShare&) = delete;
  FuseShare& operator=(const FuseShare&) = delete;

  bool available() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& backing() const { return backing_; }
  const std::filesystem::path& mount() const { return mount_; }

  // The share stops answering; with `seconds` > 0 it answers again by itself after that long.
  // bindfs is stopped between two requests, so that every call into the share waits where a
  // SIGKILL of its caller ends it, as a dead SMB share's calls do; false when no such moment came
  // within about two seconds of a busy share (then it is stopped anyway, and the one call it was
  // serving waits for the share where no signal ends it).
  bool stop_answering(double seconds = 0);
  // The share answers again (at once; a no-op when it answers).
  void answer();
  bool stalled() const { return stalled_; }
  // How many threads of process `pid` wait right now on a call into a FUSE mount.
  static int threads_waiting_on_fuse(pid_t pid);

 private:
  void end();
  std::filesystem::path backing_, mount_;
  bool mounted_ = false;
  std::string reason_;
  pid_t bindfs_ = -1, guard_ = -1;
  int guard_pipe_ = -1;  // the guard's end of life: closed without a word, it cleans up
  std::atomic<bool> stalled_{false};
  // The timer that lets the share answer again after a stall's length.
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point answer_at_{};
  bool timer_armed_ = false, ending_ = false;
  std::thread timer_;
};

}  // namespace tollmark::test
