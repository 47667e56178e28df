#pragma once
// The RIP's program: where its program file is (setting `onyx_exe_path`, else found in the
// install folders) and whether it runs now (process list through `wmic`, then `tasklist`, each with
// a time-out; the answer is reused for a few seconds). The system never starts the RIP.
// Safe from any thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::rip {

// The RIP's install folders that exist on this machine, in search order (a Server folder before
// its install folder), each once, looked for through `files`.
std::vector<std::filesystem::path> build_onyx_search_dirs(platform::FileSystem& files);

// True when the listing of a process-list tool names one of the RIP's processes (any case).
bool listing_names_onyx(const std::string& listing);

class OnyxProgram {
 public:
  explicit OnyxProgram(core::App& app);
  // The first program file found in the search folders, or empty text.
  std::string detect_onyx_exe() const;
  // The configured program file when it exists, else a detected one (then stored and saved).
  std::string get_onyx_exe_path();
  bool is_onyx_running();
  // is_onyx_running, recording the time when true.
  bool onyx_running_now();
  // UTC "%Y-%m-%dT%H:%M:%SZ" of the last positive check, or nullopt.
  std::optional<std::string> onyx_last_seen() const;
  const std::vector<std::filesystem::path>& search_dirs() const { return search_dirs_; }

 private:
  core::App& app_;
  std::vector<std::filesystem::path> search_dirs_;  // fixed at construction
  mutable util::Mutex mu_;
  std::optional<std::string> last_seen_ TM_GUARDED_BY(mu_);
  double cached_at_ TM_GUARDED_BY(mu_) = -1.0;  // steady seconds of the last answer; -1: none yet
  bool cached_running_ TM_GUARDED_BY(mu_) = false;
};

}  // namespace tollmark::rip
