/*
 * Hands out a shared read guard over the owned folders and rebuilds it once the settings revision,
 * its age or a network folder's readiness no longer matches. The mutex covers the kept fields
 * alone: probing and building run outside it, so two threads may each build a guard at the same
 * time.
 */
#include "jobs/history/kept_read_folders.hpp"

#include "core/app.hpp"
#include "db/owned_paths.hpp"
#include "net/folder_probe.hpp"

namespace tollmark::jobs {

KeptReadFolders::KeptReadFolders(core::App& app) : app_(app) {}

bool KeptReadFolders::holds(std::chrono::steady_clock::time_point now) const {
  return kept_ && settings_ == app_.settings.revision() && now - at_ <= KEPT_READ_FOLDERS_MAX_AGE;
}

std::shared_ptr<const db::OwnedFolders> KeptReadFolders::guard() {
  std::shared_ptr<const db::OwnedFolders> kept;
  {
    util::MutexLock lk(mu_);
    if (holds(std::chrono::steady_clock::now())) kept = kept_;
  }
  if (kept) {
    bool same = true;
    for (const auto& w : kept->network_folders())
      if (net::folder_ready(app_, w.folder) != w.ready) {
        same = false;
        break;
      }
    util::MutexLock lk(mu_);
    if (same) {
      ++reused_;
      return kept;
    }
    // Another thread may have stored a fresher guard while the lock was released, so only the one
    // just found stale is dropped.
    if (kept_ == kept) kept_.reset();
  }
  // The revision is taken before the settings are read: a change meanwhile leaves a guard that
  // the next request does not take.
  const uint64_t settings = app_.settings.revision();
  const auto at = std::chrono::steady_clock::now();
  auto built = std::make_shared<const db::OwnedFolders>(app_, db::FileAccess::read);
  util::MutexLock lk(mu_);
  ++built_;
  // A slow build that began earlier must not replace a guard begun later; its caller still gets
  // it.
  if (built->network_folders().size() <= KEPT_READ_FOLDERS_MAX_NETWORK && (!kept_ || at >= at_)) {
    kept_ = built;
    settings_ = settings;
    at_ = at;
  }
  return built;
}

KeptReadFolders::Counts KeptReadFolders::counts() const {
  util::MutexLock lk(mu_);
  return {built_, reused_, kept_ ? size_t{1} : size_t{0}};
}

}  // namespace tollmark::jobs
