#pragma once
// A folder that behaves as a network share does: a FUSE mount (bindfs) that mirrors a backing
// folder, for the length of a test or a shop day. Stopping the bindfs process makes every call into
// the mount block in the kernel as a dead share's calls do (a status, a listing, an open all hang;
// a SIGKILL of the blocked caller still ends it); letting it run again makes the share answer.
// The mount needs /dev/fuse, bindfs on PATH and the right to mount; where one is missing,
// available() is false and reason() says which.
//
// A share fails in other ways too (fail()): every call an error, every call refused, its files
// gone, or another folder's files in their place; each lasts until answer() or its length.
//
// A stopped bindfs would hang every later process that touches the mount, so the share is always
// let answer again and unmounted: by the destructor, and, should this process end without it (a
// crash, a SIGKILL), by a small guard process that waits for this one's end (which also takes
// away a mount over the share; files an empty or different share moved aside then stay aside, in
// the backing folder's own folder).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tollmark::test {

class FuseShare {
 public:
  // How the share fails.
  enum class Failure {
    none,
    hang,       // every call waits (stop_answering)
    error,      // every call fails at once: the share's connection is gone (ENOTCONN), as a share
                // whose server dropped it; a second mount over the share whose bindfs was killed
    refused,    // every call is refused (EACCES), as a share that refuses this PC's sign-in; a
                // second mount over the share, owned by another user (FUSE lets no one else in,
                // root neither)
    empty,      // the share answers with none of its files: they are moved aside in the backing
                // folder, and put back beside what was written meanwhile (a name written
                // meanwhile keeps what was written)
    different,  // the share answers with another folder's files (other()) in place of its own;
                // taken back, that folder keeps what was written meanwhile, and the share's own
                // files are put back
  };
  static const char* name(Failure f);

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
  // The share fails as `how` says (any but hang: stop_answering is its own); with `seconds` > 0 it
  // answers again by itself after that long. False when it fails already or could not be made to
  // fail so (reason() says why).
  bool fail(Failure how, double seconds = 0);
  // The share answers again (at once; a no-op when it answers).
  void answer();
  bool stalled() const { return failure_ == Failure::hang; }
  bool failing() const { return failure_ != Failure::none; }
  Failure failure() const { return failure_; }
  // When the share last answered again after a failure (the clock's start when it never failed).
  std::chrono::steady_clock::time_point answered_again_at() const {
    std::lock_guard lk(mu_);
    return answered_again_at_;
  }
  // The other folder a `different` share shows.
  const std::filesystem::path& other() const { return other_; }
  // Every name written into the share while it showed the other folder: kept by that folder, not
  // by the share (all such faults so far).
  std::set<std::string> written_elsewhere() const;
  // The other folder's own files that were gone when it was taken back.
  std::set<std::string> others_lost() const;
  // How many threads of process `pid` wait right now on a call into a FUSE mount.
  static int threads_waiting_on_fuse(pid_t pid);

 private:
  void end();
  void undo();  // with mu_ held
  bool mount_over(Failure how);
  void put_aside();
  void put_back();
  void arm(double seconds);
  std::filesystem::path backing_, mount_, aside_, other_, scratch_;
  bool mounted_ = false;
  std::string reason_;
  pid_t bindfs_ = -1, guard_ = -1;
  pid_t over_ = -1;  // the bindfs of the mount over the share (a refused sign-in)
  int guard_pipe_ = -1;  // the guard's end of life: closed without a word, it cleans up
  std::atomic<Failure> failure_{Failure::none};
  std::set<std::string> others_, elsewhere_, others_lost_;
  // The timer that lets the share answer again after a fault's length.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point answer_at_{};
  std::chrono::steady_clock::time_point answered_again_at_{};
  bool timer_armed_ = false, ending_ = false;
  std::thread timer_;
};

}  // namespace tollmark::test
