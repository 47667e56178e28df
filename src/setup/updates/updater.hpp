#pragma once
// Finding, downloading and applying updates. The release key and the exit step live here so that
// a test can hand its own key and see the exit without ending its process.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "setup/updates/release_manifest.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr double UPDATE_EXIT_DELAY_S = 1.0;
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

 private:
  core::App& app_;
  mutable std::mutex mu_;
  std::string key_;
  std::function<void()> exit_;
  std::mutex download_mu_;
};

std::string update_channel(const Json& cfg);  // "beta" or "stable"

}  // namespace tollmark::setup
