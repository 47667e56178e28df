#pragma once
// The folders whose files a job's picture may be drawn from (db::OwnedFolders for reading), kept
// between requests: building them resolves the real path of every configured folder, which every
// job text built after a commit would otherwise pay again. A kept guard serves while the settings
// are those it was built under and every network folder it weighed is as reachable as it was then
// (a recorded folder's reachability is read from the folder probe, off the network), and for at
// most KEPT_READ_FOLDERS_MAX_AGE: a local folder moved or linked elsewhere without a settings
// change shows that late at most, as in the job texts kept beside it. A guard that weighed more
// than KEPT_READ_FOLDERS_MAX_NETWORK network folders is used once and not kept.
//
// One per App: app.service<KeptReadFolders>(). It holds one guard at most. Safe from any thread.
#include <chrono>
#include <cstdint>
#include <memory>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {
class OwnedFolders;
}

namespace tollmark::jobs {

inline constexpr auto KEPT_READ_FOLDERS_MAX_AGE = std::chrono::seconds(1);
inline constexpr size_t KEPT_READ_FOLDERS_MAX_NETWORK = 64;

class KeptReadFolders {
 public:
  explicit KeptReadFolders(core::App& app);

  // The guard of now: the kept one while it holds, else one built now (and kept).
  std::shared_ptr<const db::OwnedFolders> guard();

  struct Counts {
    uint64_t built = 0;   // guards built
    uint64_t reused = 0;  // requests served a kept guard
    size_t kept = 0;      // guards held now (0 or 1)
  };
  Counts counts() const;

 private:
  bool holds(std::chrono::steady_clock::time_point now) const TM_REQUIRES(mu_);

  core::App& app_;
  mutable util::Mutex mu_;
  std::shared_ptr<const db::OwnedFolders> kept_ TM_GUARDED_BY(mu_);
  uint64_t settings_ TM_GUARDED_BY(mu_) = 0;  // the settings' revision it was built under
  std::chrono::steady_clock::time_point at_ TM_GUARDED_BY(mu_);
  uint64_t built_ TM_GUARDED_BY(mu_) = 0;
  uint64_t reused_ TM_GUARDED_BY(mu_) = 0;
};

}  // namespace tollmark::jobs
