#pragma once
// Sent designs compiled again at the resolution of the RIP preset they go to: the spot plates are
// rasters made at the compile's resolution, so a preset that prints at another one gets a copy made
// from the send's kept folder (rip/<h>x<v>.pdf, made once, then reused). Sends queue these compiles
// ahead on the thread "designer-precompile" so that a send to the RIP normally finds its file ready.
#include <condition_variable>
#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "designer/compiler/device_dpi.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"
#include "web/stored_share.hpp"

namespace tollmark::core {
class App;
class Worker;
}  // namespace tollmark::core

namespace tollmark::designer {

namespace fs = std::filesystem;

constexpr const char* PRECOMPILE_WORKER_NAME = "designer-precompile";

// The file name of a resolution: each value as the shortest decimal that reads back the same,
// always with a fraction ("720.0x720.0.pdf", "623.724x600.0.pdf").
std::string rip_file_name(const DeviceDpi& dpi);

// The file the RIP gets for `path` sent with `preset`: a sent design's copy at the preset's
// resolution, or `path` itself (designer off, no usable resolution, not a send, the same resolution,
// or any failure, which is logged). Never throws.
fs::path designer_rip_pdf(core::App& app, const fs::path& path, const Json& preset);

// The newest send whose library file is `path` (exact text) and whose folder is complete.
std::optional<std::string> send_for_library_path(core::App& app, const std::string& path);

// What a recompile found for a send at a resolution.
struct RipFile {
  enum class Kind { File, SameResolution, Unreadable } kind;
  fs::path path;  // the file, for Kind::File
};
// The send's copy at `dpi`, compiled under its own lock unless it exists. Throws when the compile
// or the write fails.
RipFile send_rip_file(core::App& app, const std::string& send_id, const DeviceDpi& dpi);

// Queues the compiles ahead for a new send: the distinct resolutions of `preset_ids` (in the
// order of the settings' presets) that differ from `sent_dpi`. Starts the thread on first need.
// Each compile's file is counted in the hold `hold_for` gives for its resolution (the share of the
// caller that sent); a resolution it gives none for (nullptr: no room) is left to the RIP's own
// compile when the file is sent to it.
using PrecompileHold = std::function<std::shared_ptr<web::StoredHold>(const DeviceDpi& dpi)>;
void send_precompile(core::App& app, const std::string& send_id, const DeviceDpi& sent_dpi,
                     const std::vector<std::string>& preset_ids, const PrecompileHold& hold_for = nullptr);

// The per-file locks, the queue and the thread of one App (an App service).
class SendRecompiles {
 public:
  explicit SendRecompiles(core::App& app) : app_(app) {}
  // The lock of one (send, resolution) file; made on first use and kept.
  std::shared_ptr<util::Mutex> file_lock(const std::string& send_id, const DeviceDpi& dpi);
  // Starts the thread when it is not running yet, then queues the requests in order, each with its
  // hold (`holds`, one a request, or none at all): what its file takes stays counted there.
  void enqueue(const std::string& send_id, const std::vector<DeviceDpi>& wanted,
               const std::vector<std::shared_ptr<web::StoredHold>>& holds = {});
  // Requests queued or being compiled (for tests that wait for the thread to go idle).
  size_t pending() const;
  // Called with the send id before a send's requests are queued (tests make queueing fail here).
  std::function<void(const std::string& send_id)> on_queue;
  // Called, under the file's lock, before a send's copy is compiled (tests count the compiles).
  std::function<void(const std::string& send_id, const DeviceDpi& dpi)> on_compile;

 private:
  void run(core::Worker& self);

  core::App& app_;
  mutable util::Mutex guard_;
  std::map<std::pair<std::string, DeviceDpi>, std::shared_ptr<util::Mutex>> locks_ TM_GUARDED_BY(guard_);
  std::shared_ptr<core::Worker> worker_ TM_GUARDED_BY(guard_);

  mutable util::Mutex queue_mu_;
  std::condition_variable queue_cv_;
  struct Precompile {
    std::string send_id;
    DeviceDpi dpi;
    std::shared_ptr<web::StoredHold> hold;  // null: counted nowhere
  };
  std::deque<Precompile> queue_ TM_GUARDED_BY(queue_mu_);
  size_t busy_ TM_GUARDED_BY(queue_mu_) = 0;
};

}  // namespace tollmark::designer
