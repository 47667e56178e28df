#pragma once
// Finding, downloading and applying updates. The release key and the exit step live here so that
// a test can hand its own key and see the exit without ending its process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "setup/updates/release_manifest.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr double UPDATE_EXIT_DELAY_S = 1.0;
constexpr double UPDATE_MANIFEST_DEADLINE_S = 20;      // the whole fetch of the release manifest
constexpr double INSTALLER_DOWNLOAD_BASE_S = 60;       // the installer's download: this much, plus
constexpr uint64_t INSTALLER_DOWNLOAD_MIN_RATE = 256 * 1024;  // one second per this many signed bytes
constexpr double INSTALLER_STALL_S = 60;               // the longest silence within the download

// The deadline of an installer's download of `size` signed bytes.
double installer_download_deadline_s(uint64_t size);
constexpr const char* INSTALLER_PREFIX = "Tollmark-";
constexpr const char* MANIFEST_SUFFIX = ".manifest.json";

class Updater {
 public:
  explicit Updater(core::App& app);

  // Base64 of the raw Ed25519 release key; from the build, empty when none was given.
  std::string public_key() const;
  void set_public_key(std::string key);
  // Ends the process after an installer started (tests replace it).
  void set_exit(std::function<void()> fn);
  void exit_now();

  struct Fetched {
    ManifestCheck check;
    std::string envelope;
  };
  // Fetches and checks the manifest of the configured channel.
  Fetched fetch_manifest();
  std::mutex& download_lock() { return download_mu_; }
  // The running download's progress: bytes received and the signed size (0 and 0 when none runs).
  void set_download_progress(uint64_t received, uint64_t size);
  std::pair<uint64_t, uint64_t> download_progress() const;

 private:
  core::App& app_;
  mutable std::mutex mu_;
  std::string key_;
  std::function<void()> exit_;
  std::mutex download_mu_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> size_{0};
};

std::string update_channel(const Json& cfg);  // "beta" or "stable"

}  // namespace tollmark::setup
