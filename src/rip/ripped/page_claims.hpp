#pragma once
// One page of one job is published by one thread at a time. The watcher, the publish queue and the
// manual routes each hold the page's claim while they place the page's ripped file and record it,
// so a second publisher sees the first one's result instead of landing the file again under a
// numbered name. One per App: app.service<PageClaims>(). Safe from any thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

class PageClaims {
 public:
  explicit PageClaims(core::App&) {}

  // Held claim; released when destroyed (movable, not copyable).
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(); }
    void release();
    bool held() const { return owner_ != nullptr; }

   private:
    friend class PageClaims;
    Claim(PageClaims* owner, std::pair<std::string, int64_t> key) : owner_(owner), key_(std::move(key)) {}
    PageClaims* owner_ = nullptr;
    std::pair<std::string, int64_t> key_;
  };

  // Waits until the page is free and claims it. Page 0 counts as page 1.
  Claim claim(const std::string& job_id, int64_t page_num);
  // Claims the page when it is free; nullopt when another thread holds it.
  std::optional<Claim> try_claim(const std::string& job_id, int64_t page_num);
  bool is_claimed(const std::string& job_id, int64_t page_num) const;
  // Threads waiting in claim() for a page that another one holds.
  size_t waiting() const;

 private:
  void release(const std::pair<std::string, int64_t>& key) TM_EXCLUDES(mu_);
  mutable util::Mutex mu_;
  std::condition_variable freed_;
  std::set<std::pair<std::string, int64_t>> held_ TM_GUARDED_BY(mu_);
  size_t waiting_ TM_GUARDED_BY(mu_) = 0;
};

}  // namespace tollmark::rip
