#include "app/instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/app.hpp"
#include "core/outgoing_calls.hpp"
#include "core/services.hpp"
#include "core/user_agent.hpp"
#include "platform/http_client.hpp"
#include "setup/update_staging.hpp"
#include "util/digest.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::app {
namespace {

// The lock handle lives for the life of the process (one program folder per process).
int g_lock_fd = -1;

// One GET of a probe on a loopback port: the whole exchange within `timeout_s`, ended by a stop.
// The body is kept only when `keep_body` (a page is not needed, its headers are).
platform::HttpReply probe_get(core::App& app, int port, const std::string& path, double timeout_s, bool keep_body) {
  platform::HttpCall call;
  call.url = "http://127.0.0.1:" + std::to_string(port) + path;
  call.headers.emplace("User-Agent", core::user_agent(app));
  call.deadline_s = timeout_s;
  call.connect_timeout_s = timeout_s;
  call.read_timeout_s = timeout_s;
  call.max_reply_bytes = PROBE_REPLY_MAX_BYTES;
  call.calls = &core::outgoing_calls(app);
  if (!keep_body) call.sink = [](const char*, size_t) { return true; };
  return platform::http_call(call);
}

bool port_listens(int port) {
  if (port < 1 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(PROBE_CONNECT_TIMEOUT_S * 1000)) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      ok = err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool acquire_instance_lock(core::App& app) {
  if (g_lock_fd >= 0) return true;
  auto path = app.paths.base_dir / INSTANCE_LOCK_NAME;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    log::warning(std::string("Single-instance lock unavailable (") + std::strerror(errno) + "); starting without it");
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  g_lock_fd = fd;
  return true;
}

void release_instance_lock(core::App&) {
  if (g_lock_fd >= 0) {
    ::close(g_lock_fd);
    g_lock_fd = -1;
  }
}

std::string program_folder_id(core::App& app) {
  std::filesystem::path full;
  const bool resolved = !app.files().real_path(app.paths.base_dir, full);
  // The first 8 bytes of the digest.
  return util::sha256_hex((resolved ? full : app.paths.base_dir).string()).substr(0, 16);
}

namespace {

struct InstanceFound {
  std::string version;
  std::optional<std::string> folder_id;
};

// The instance that answers on that loopback port: its version and, when its ping says it, the id
// of its program folder.
std::optional<InstanceFound> probe_instance(core::App& app, int port, double timeout_s) {
  try {
    if (auto res = probe_get(app, port, "/api/ping", timeout_s, true); res.connected && res.status < 400) {
      auto j = util::lenient_parse(res.body);
      if (j && j->is_object() && util::get_text(*j, "app") == "quarvel") {
        InstanceFound found;
        if (auto v = j->find("version"); v != j->end() && v->is_string()) found.version = v->get<std::string>();
        if (auto f = j->find("folder_id"); f != j->end() && f->is_string()) found.folder_id = f->get<std::string>();
        return found;
      }
    }
    if (auto res = probe_get(app, port, "/", timeout_s, false); res.connected) {
      // Only a version header that reads as a version counts: a foreign server may send anything.
      std::string v = res.header("x-app-version");
      if (!v.empty() && setup::parse_version(v)) return InstanceFound{v, std::nullopt};
    }
  } catch (...) {  // a port that does not answer as we do holds no instance of ours
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> running_instance(core::App& app, int port, double timeout_s) {
  auto found = probe_instance(app, port, timeout_s);
  if (!found || found->version.empty()) return std::nullopt;
  return found->version;
}

PeerScan find_running_peer(core::App& app, int base_port, int span, int skip_port, const PeerFilter& filter) {
  PeerScan scan;
  for (int p = base_port; p < base_port + span; ++p) {
    if (p == skip_port || !port_listens(p)) continue;
    auto found = probe_instance(app, p, PROBE_REQUEST_TIMEOUT_S);
    if (found && !found->version.empty()) {
      const bool ours = !filter.folder_id || (found->folder_id ? *found->folder_id == *filter.folder_id : filter.unnamed_counts);
      if (!ours) {
        if (!scan.other_install_port) scan.other_install_port = p;
        continue;
      }
      scan.peer_port = p;
      scan.peer_version = found->version;
      scan.wedged_port.reset();
      return scan;
    }
    if (!scan.wedged_port) scan.wedged_port = p;
  }
  return scan;
}

bool peer_window_opening(core::App& app, int port) {
  try {
    auto res = probe_get(app, port, "/api/ping", PROBE_REQUEST_TIMEOUT_S, true);
    if (!res.connected) return false;
    auto j = util::lenient_parse(res.body);
    return j && j->is_object() && util::get_text(*j, "window") == "opening";
  } catch (...) {  // a peer that does not answer is opening no window
    return false;
  }
}

void show_peer_window(core::App& app, int peer_port, bool no_browser) {
  const std::string address = "http://127.0.0.1:" + std::to_string(peer_port);
  if (no_browser) {
    // Nothing is shown: the operator is told where the running copy is.
    std::cerr << "Quarvel is already running for this program folder at " << address
              << "; open that address in a browser. Not starting another.\n";
    return;
  }
  std::cerr << "Quarvel is already running for this program folder at " << address
            << "; showing it instead of starting another.\n";
  if (peer_window_opening(app, peer_port)) {
    log::info("Quarvel on " + std::to_string(peer_port) + " is opening its own window");
    return;
  }
  setup::open_app_window(app, address, /*watch=*/false);
}

std::optional<int> second_launch(core::App& app, int base_port, bool new_instance, bool no_browser, double wait_s) {
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  log::info("Another Quarvel holds " + (app.paths.base_dir / INSTANCE_LOCK_NAME).string() + "; waiting up to " +
            util::format_fixed(wait_s, 0) + " s for it");
  // Said at once, whether or not a terminal shows the log: the wait is otherwise silent.
  std::cerr << "Another copy of Quarvel holds the program folder " << app.paths.base_dir.string()
            << "; this one waits up to " << util::format_fixed(wait_s, 0)
            << " s for it to answer (then shows its window) or to exit (then starts).\n"
            << std::flush;
  while (true) {
    if (acquire_instance_lock(app)) {
      log::info("The other Quarvel exited; starting");
      return std::nullopt;
    }
    if (!new_instance) {
      // The holder of the lock serves this program folder; another install on the range is not it.
      auto scan = find_running_peer(app, base_port, core::PORT_SPAN, -1, PeerFilter{program_folder_id(app), true});
      if (scan.peer_port) {
        log::info("Quarvel " + scan.peer_version.value_or("") + " is already running on " +
                  std::to_string(*scan.peer_port) + " (answered after " + util::format_fixed(elapsed(), 1) +
                  " s); showing its window instead of starting another");
        show_peer_window(app, *scan.peer_port, no_browser);
        return 0;
      }
    }
    if (elapsed() >= wait_s) {
      const std::string text = "Another Quarvel holds this data folder but did not answer within " +
                               util::format_fixed(wait_s, 0) +
                               " s; not starting a second one. If Quarvel is stuck, end it in Task Manager.";
      log::error(text);
      std::cerr << text << "\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(HANDOVER_SLEEP_S * 1000)));
  }
}

}  // namespace tollmark::app
