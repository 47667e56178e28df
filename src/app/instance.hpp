#pragma once
// Single-instance lock of the program folder and the hand-over to a running instance. Start-up
// thread only (the port scan is also safe from request threads).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tollmark::core {
class App;
}  // namespace tollmark::core

namespace tollmark::app {

constexpr const char* INSTANCE_LOCK_NAME = "quarvel.lock";
constexpr double HANDOVER_WAIT_S = 10.0;
constexpr double PROBE_CONNECT_TIMEOUT_S = 0.15;
constexpr double PROBE_REQUEST_TIMEOUT_S = 1.5;   // one whole request of a probe
constexpr uint64_t PROBE_REPLY_MAX_BYTES = 1 << 20;  // the longest reply a probe reads
constexpr double HANDOVER_SLEEP_S = 0.25;

// Takes the one-byte lock on quarvel.lock (flock here); true when held (now or already) or when
// the file cannot be opened (then the process runs without it, after a WARNING).
bool acquire_instance_lock(core::App& app);
void release_instance_lock(core::App& app);

// The version of the instance that answers on that loopback port, or nullopt. An instance is one
// whose /api/ping answers {"app": "quarvel", ...}, else whose root page carries an X-App-Version
// header that parses as a version.
// Each request of a probe goes through the App's outgoing calls: one deadline, ended by a stop.
std::optional<std::string> running_instance(core::App& app, int port, double timeout_s = PROBE_REQUEST_TIMEOUT_S);

// What a ping says of the program folder the instance serves: a short digest of the folder's
// full path, so a caller on the LAN learns nothing of the PC's folders.
std::string program_folder_id(core::App& app);

struct PeerScan {
  std::optional<int> peer_port;
  std::optional<std::string> peer_version;
  std::optional<int> wedged_port;
  std::optional<int> other_install_port;  // an instance of another program folder (with `folder_id`)
};
// Which instances count as a peer: every one, or only one that serves the program folder with
// this id. An instance that does not say its folder (an earlier version) counts when
// `unnamed_counts`.
struct PeerFilter {
  std::optional<std::string> folder_id;
  bool unnamed_counts = true;
};
// `skip_port` (this process's own serving port, say) is never tried.
PeerScan find_running_peer(core::App& app, int base_port, int span = 10, int skip_port = -1, const PeerFilter& filter = {});

bool peer_window_opening(core::App& app, int port);
// Says on standard error where the copy of this program folder runs, then shows its window.
void show_peer_window(core::App& app, int peer_port, bool no_browser);

// nullopt when this process now holds the lock; otherwise the exit code (0 handed over, 1 gave up).
std::optional<int> second_launch(core::App& app, int base_port, bool new_instance, bool no_browser,
                                 double wait_s = HANDOVER_WAIT_S);

}  // namespace tollmark::app
