// Per job-and-page claims of the publishers.
#include "rip/ripped/page_claims.hpp"

namespace tollmark::rip {

namespace {
// Zero and negative pages share page 1's key, so claims on pages 0, -2 and 1 of one job exclude
// each other.
std::pair<std::string, int64_t> page_key(const std::string& job_id, int64_t page_num) {
  return {job_id, page_num <= 0 ? 1 : page_num};
}
}  // namespace

PageClaims::Claim& PageClaims::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    // The claim held so far must go first; overwriting its key would leave that page in `held_`
    // and block its waiters for good.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void PageClaims::Claim::release() {
  // Clearing `owner_` first makes a repeated release, or the destructor after one, do nothing.
  if (owner_) std::exchange(owner_, nullptr)->release(key_);
}

// Not reentrant: a thread that already holds the page waits here forever.
PageClaims::Claim PageClaims::claim(const std::string& job_id, int64_t page_num) {
  auto key = page_key(job_id, page_num);
  util::MutexLock lk(mu_);
  ++waiting_;
  lk.wait(freed_, [&]() TM_REQUIRES(mu_) { return held_.count(key) == 0; });
  --waiting_;
  held_.insert(key);
  return Claim(this, std::move(key));
}

size_t PageClaims::waiting() const {
  util::MutexLock lk(mu_);
  return waiting_;
}

std::optional<PageClaims::Claim> PageClaims::try_claim(const std::string& job_id, int64_t page_num) {
  auto key = page_key(job_id, page_num);
  util::MutexLock lk(mu_);
  // The insert is both test and claim.
  if (!held_.insert(key).second) return std::nullopt;
  return Claim(this, std::move(key));
}

bool PageClaims::is_claimed(const std::string& job_id, int64_t page_num) const {
  util::MutexLock lk(mu_);
  return held_.count(page_key(job_id, page_num)) > 0;
}

void PageClaims::release(const std::pair<std::string, int64_t>& key) {
  {
    util::MutexLock lk(mu_);
    held_.erase(key);
  }
  // Waiters for different pages share `freed_`; waking just one could pick a thread whose page is
  // still held.
  freed_.notify_all();
}

}  // namespace tollmark::rip
