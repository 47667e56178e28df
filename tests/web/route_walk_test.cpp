// Every row of the route table says who may call it: the real program runs in a network of the
// test's own, and every row is called from a device of the LAN and from outside with the
// remote-access code. A row of this PC alone answers both 403 and changes nothing; no other row turns
// them away for who they are.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/route_table.hpp"
#include "support/eventually.hpp"
#include "support/isolated_network.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace tollmark::test {
namespace {

constexpr const char* WALK_DEVICE = "10.74.0.3";
constexpr const char* WALK_STRANGER = "198.51.100.8";
constexpr const char* WALK_CODE = "walk-walk-walk-walk-walk";

// A path of the pattern with every variable given a value.
std::string concrete_path(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '<') {
      out += pattern[i++];
      continue;
    }
    const size_t close = pattern.find('>', i);
    const std::string var = pattern.substr(i + 1, close - i - 1);
    out += var.rfind("int:", 0) == 0 ? "1" : var.rfind("path:", 0) == 0 ? "a/b" : "x1";
    i = close + 1;
  }
  return out;
}

struct WalkReply {
  int status = 0;
  std::string text;  // the head and as much of the body as came with it
};

// Sends `request` from `fd` and reads the answer's head (and what arrives with it), 10 s at most:
// a route that streams is not waited for.
WalkReply head_of(int fd, const std::string& request) {
  WalkReply out;
  if (fd < 0) return out;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(PORT));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      out.text.append(buf, static_cast<size_t>(n));
      const size_t head = out.text.find("\r\n\r\n");
      if (head != std::string::npos && out.text.size() > head + 4) break;
    }
  }
  ::close(fd);
  if (out.text.rfind("HTTP/1.", 0) == 0 && out.text.size() > 12) out.status = std::atoi(out.text.c_str() + 9);
  return out;
}

TEST(RouteWalk, EveryRowAnswersTheCallersItNamesAndRefusesTheRest) {
  std::string why;
  auto net = IsolatedNetwork::create({}, &why, {WALK_DEVICE, WALK_STRANGER});
  if (!net) GTEST_SKIP() << why;
  TempDir dir;
  write_file(dir.path() / "tollmark_config.json",
             Json{{"onyx_root", "/srv/onyx"}, {"remote_access_token", WALK_CODE}, {"onboarding_completed", true}}.dump());
  ServerProcess program(dir.path(), {"--port", std::to_string(PORT), "--no-browser"}, {}, net->pid());
  auto ask = [&](const char* from, const std::string& method, const std::string& path) {
    const std::string body = method == "GET" ? "" : "{}";
    return head_of(net->client_socket(from), request_text(method, path, PORT, body));
  };
  ASSERT_TRUE(eventually([&] { return ask("127.0.0.1", "GET", "/api/ping").status == 200 || !program.running(); }, 60))
      << program.output();
  // The start's own saves of the settings (the library migration's mark) are done before the
  // settings file is held unchanged around each refused call.
  ASSERT_TRUE(program.wait_start_saves()) << program.output();

  size_t rows = 0, refused = 0;
  for (const auto& row : core::route_table()) {
    ++rows;
    const std::string path = concrete_path(row.path);
    for (const auto& method : row.methods) {
      for (const char* from : {WALK_DEVICE, WALK_STRANGER}) {
        SCOPED_TRACE(method + " " + row.path + " from " + from);
        const std::string config = read_text(dir.path() / "tollmark_config.json");
        const std::string asked =
            from == WALK_STRANGER ? path + (path.find('?') == std::string::npos ? "?" : "&") + "ra=" + WALK_CODE : path;
        const WalkReply r = ask(from, method, asked);
        ASSERT_TRUE(program.running()) << program.output();
        const bool turned_away = r.status == 403 && r.text.find("this_pc_only") != std::string::npos;
        if (row.callers == core::Callers::this_pc) {
          EXPECT_TRUE(turned_away) << r.text.substr(0, 600);
          EXPECT_EQ(read_text(dir.path() / "tollmark_config.json"), config);
          ++refused;
        } else {
          EXPECT_NE(r.status, 0);
          EXPECT_FALSE(turned_away) << r.text.substr(0, 600);
        }
      }
    }
  }
  EXPECT_EQ(rows, core::route_table().size());
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace tollmark::test
