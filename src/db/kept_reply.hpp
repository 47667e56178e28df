#pragma once
// A reply body kept between requests: it stays right while no commit of this process has come
// since it was read (commit_count), and is kept for at most KEPT_REPLY_MAX_AGE, which bounds what a
// change made to the file by another program can leave unseen. When only that age has run out,
// the body is read again behind the callers, on a worker of its own, while every caller meanwhile
// (the one that started the reading too) is given the kept one: no request waits for a reading
// that only its age asked for, and many callers at once never all read it again together. The
// caller's key names everything else the body depends on (the request's parameters, the day, ...).
// One body at a time. Safe from any thread. Derive a class per reply, so that each is its own App
// service.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/connection.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

inline constexpr auto KEPT_REPLY_MAX_AGE = std::chrono::seconds(1);
// How long a caller waits for the body another caller is reading after a commit, before it reads
// one itself.
inline constexpr auto KEPT_REPLY_READ_WAIT = std::chrono::seconds(2);
// A body whose readings behind the callers have not landed for this long (they failed) is never
// answered: the caller reads it, and is told what failed.
inline constexpr auto KEPT_REPLY_BEHIND_MAX_AGE = std::chrono::seconds(5);

class KeptReply {
 public:
  explicit KeptReply(core::App& app) : app_(app) {}

  // What a body is read under; taken before the reading.
  struct Stamp {
    std::string db_path;
    uint64_t commits = 0;
    std::chrono::steady_clock::time_point at;
  };
  static Stamp stamp(const core::Connection& conn);
  // The same for the App's database file, without a connection.
  static Stamp stamp(const core::App& app);

  // The body for `key` at `now`: the kept one while it is current or only its age ran out (then
  // `read` runs once on a worker, and its body is kept for the next callers), else `read()`'s,
  // kept unless a commit came meanwhile; callers that come while one reads such a body wait for
  // it (KEPT_REPLY_READ_WAIT at most) rather than all read it at once. `read` may run after the call returns: what it uses it
  // holds itself (no reference to the caller's locals).
  std::string get(const Stamp& now, const std::string& key, std::function<std::string()> read);
  // The callers waiting now for the body another caller reads (for tests, which wait for one).
  size_t waiting() const;

 private:
  struct Kept {
    Stamp stamp;
    std::string key;
    std::string body;
  };
  // The kept body, when it is current at `now` or its age alone ran out; else nullopt. `refresh`
  // tells whether this caller took the turn to read again a body whose age alone ran out.
  std::optional<std::string> find(const Stamp& now, const std::string& key, bool& refresh);
  // Keeps the body read under `built`, unless a commit came while it was read.
  void store(const Stamp& built, std::string key, std::string body);
  // Reads the body again on a worker and keeps it; gives the turn back when done.
  void refresh_behind(const Stamp& now, const std::string& key, std::function<std::string()> read);

  core::App& app_;
  mutable util::Mutex mu_;
  std::optional<Kept> kept_ TM_GUARDED_BY(mu_);
  bool refreshing_ TM_GUARDED_BY(mu_) = false;
  bool reading_ TM_GUARDED_BY(mu_) = false;  // a caller reads a body no kept one stands for
  size_t waiting_ TM_GUARDED_BY(mu_) = 0;
  std::condition_variable read_done_;  // a caller reads a body whose age alone ran out
};

}  // namespace tollmark::db
