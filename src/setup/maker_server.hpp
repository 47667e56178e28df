#pragma once
// What every call to the maker's server shares: its base address, the build kind
// and the back-off of the forwarders. Safe from any thread.
#include <atomic>
#include <filesystem>
#include <string>

#include "platform/file_system.hpp"
#include "platform/write_error.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr double USAGE_BACKOFF_BASE_S = 300;
constexpr double USAGE_BACKOFF_MAX_S = 3600;

bool is_dev_build(const core::App& app);

// The setting `update_url` trimmed and without trailing "/"; empty when unset or not acceptable:
// only https addresses are used, plain http only for this PC's loopback.
std::string server_base(const core::App& app);
std::string server_base_of(const std::string& update_url);

// The wait after `fails` failed passes in a row: 300 s doubled per further failure, at most 3600 s.
double backoff_wait_s(int fails);

// True for an answer that refuses an upload for good (4xx other than 408 and 429): the item is
// dropped instead of sent again.
bool refused_for_good(int status);

// The back-off of one forwarder: failed passes in a row and the time before which an unforced
// pass does nothing, in seconds of the steady clock (util::steady_seconds): a PC clock set back or
// forward neither holds the forwarder for the jump's length nor ends its wait early. Kept in memory
// only: a restart forwards at once. The caller serialises the passes.
struct ForwardBackoff {
  int fails = 0;
  std::atomic<double> next{0.0};
  // True while an unforced pass is to do nothing.
  bool holding() const;
  void succeeded();
  // Counts the failure and returns the wait in seconds.
  double failed();
  // Ends a pass: `failure` empty means it went through; otherwise the failure is counted and
  // logged at DEBUG as "<what> could not be forwarded (<failure>); next try in <n> min".
  void settle(const std::string& failure, const std::string& what);
};

// Writes {member: list} compactly (ASCII, mode 0600) through a ".tmp" file and a rename, or deletes
// the file when the list is empty, through `files` (the App's). Throws WriteFailed on failure.
void save_list_file(platform::FileSystem& files, const std::filesystem::path& path, const char* member, const Json& list);

// An outbox that could not be removed while consent is taken back: the settings change is refused
// as a save that failed (507 for a full disk, else 500 "settings_not_saved"); `what` names it in
// the log.
void refuse_unless_cleared(const platform::WriteError& err, const char* what);

// Records that a release manifest passed its check (`when` 0: now). Memory only.
void note_update_check(core::App& app, double when = 0);

}  // namespace tollmark::setup
