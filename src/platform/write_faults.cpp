/*
 * Keeps up to three planned failures at once (a byte budget, a countdown of opens and a folder)
 * and answers the writers' questions about them. Each setter changes its plan under g_mu and then
 * calls rearm(), and each query returns early while nothing is armed. The queries only report an
 * error; acting on it is left to the caller.
 */
#include "platform/write_faults.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "util/files.hpp"

namespace tollmark::platform {
namespace {

namespace fs = std::filesystem;

// The planned failures. A test seam, so the one piece of process-wide mutable state here: the
// writers have no App to ask. Guarded by g_mu; g_armed lets the writers skip the lock when unarmed.
std::mutex g_mu;
std::atomic<bool> g_armed{false};
bool g_budget_on = false;   // fail_file_writes_after
uint64_t g_budget = 0;
int g_budget_error = 0;
uint64_t g_nth = 0;         // fail_nth_file_write: opens left before the failing one (0: off)
int g_nth_error = 0;
fs::path g_folder;          // fail_file_writes_under (empty: off)
int g_folder_error = 0;

// The planned folder and the paths tested against it both pass through here, so relative names and
// ".." compare alike. Links are not resolved.
fs::path plain(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal();
}

// Call with g_mu held, after any change to the plans it reads.
void rearm() { g_armed = g_budget_on || g_nth > 0 || !g_folder.empty(); }

}  // namespace

void fail_file_writes_after(uint64_t bytes, int error) {
  std::lock_guard lk(g_mu);
  g_budget_on = true;
  g_budget = bytes;
  g_budget_error = error;
  rearm();
}

void fail_nth_file_write(uint64_t n, int error) {
  std::lock_guard lk(g_mu);
  g_nth = n;
  g_nth_error = error;
  rearm();
}

void fail_file_writes_under(const fs::path& folder, int error) {
  std::lock_guard lk(g_mu);
  g_folder = plain(folder);
  g_folder_error = error;
  rearm();
}

void stop_failing_file_writes() {
  std::lock_guard lk(g_mu);
  g_budget_on = false;
  g_nth = 0;
  g_folder.clear();
  rearm();
}

int planned_open_error(const fs::path& path) {
  // Relaxed order is enough: the flag only decides whether to take the lock, and the plans
  // themselves are read under it.
  if (!g_armed.load(std::memory_order_relaxed)) return 0;
  std::lock_guard lk(g_mu);
  int err = 0;
  // With n = 3 two opens bring the count to 1, the third brings it to 0 and fails, and 0 then
  // means off, so the plan fires once. It is counted before the folder test so that opens in the
  // folder count as well.
  if (g_nth > 0 && --g_nth == 0) err = g_nth_error;
  if (!err && !g_folder.empty() && util::lies_within(plain(path), g_folder)) err = g_folder_error;
  rearm();
  return err;
}

int planned_folder_error(const fs::path& path) {
  if (!g_armed.load(std::memory_order_relaxed)) return 0;
  std::lock_guard lk(g_mu);
  return !g_folder.empty() && util::lies_within(plain(path), g_folder) ? g_folder_error : 0;
}

int planned_name_error(const fs::path& path, NameChange change) {
  if (!g_armed.load(std::memory_order_relaxed)) return 0;
  std::lock_guard lk(g_mu);
  int err = 0;
  if (!g_folder.empty() && util::lies_within(plain(path), g_folder)) err = g_folder_error;
  if (!err && change == NameChange::new_folder && g_budget_on && g_budget == 0) err = g_budget_error;
  // A full disk still takes removals and renames.
  if (change != NameChange::new_folder && (err == ENOSPC || err == EDQUOT)) err = 0;
  return err;
}

size_t planned_write_bytes(size_t size, int& err) {
  err = 0;
  if (!g_armed.load(std::memory_order_relaxed)) return size;
  std::lock_guard lk(g_mu);
  if (!g_budget_on) return size;
  // With a budget of 100, a write of 60 leaves 40. A second write of 60 may write 40, gets the
  // error and leaves 0. A write that ends exactly at the budget succeeds.
  if (size <= g_budget) {
    g_budget -= size;
    return size;
  }
  const auto allowed = static_cast<size_t>(g_budget);
  g_budget = 0;
  err = g_budget_error;
  return allowed;
}

bool write_budget_spent(int& err) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard lk(g_mu);
  // `err` has a meaning only when the answer is true.
  err = g_budget_error;
  return g_budget_on && g_budget == 0;
}

bool refuses_open(int error) { return error == EROFS || error == EACCES || error == EPERM; }

}  // namespace tollmark::platform
