#pragma once
// A private network of the test's own (a user and a network namespace, no privileges needed) in
// which the server listens on 127.0.0.1 and clients send from other addresses given to its loopback
// interface, such as a LAN device's or a public one. Requests then arrive from a real socket
// address that is not this PC's loopback; no traffic leaves the machine. A small helper process
// lives in the namespace and hands out sockets made there; they keep working in this process.
#include <memory>
#include <string>
#include <vector>

namespace tollmark::test {

// The program's own port: inside a namespace of its own a test has it to itself.
inline constexpr int PORT = 5111;

class IsolatedNetwork {
 public:
  // The namespace with `addresses` (IPv4 texts, or IPv6 ones, each in a /64) added to its loopback
  // interface; nullptr when the machine does not allow unprivileged namespaces (`why` says what
  // failed). The `routed` addresses are reached through a local route alone: sockets may use them,
  // but no interface lists them, so a program run inside the namespace (ServerProcess) meets them
  // as other machines.
  static std::unique_ptr<IsolatedNetwork> create(const std::vector<std::string>& addresses, std::string* why = nullptr,
                                                 const std::vector<std::string>& routed = {});
  ~IsolatedNetwork();
  IsolatedNetwork(const IsolatedNetwork&) = delete;
  IsolatedNetwork& operator=(const IsolatedNetwork&) = delete;

  // A TCP socket listening on 127.0.0.1:`port` inside the namespace; -1 on failure.
  int listen_socket(int port);
  // One listening on [::]:`port`, for IPv6 and IPv4 callers; -1 on failure.
  int listen_socket_any(int port);
  // A TCP socket bound to `from` (IPv4 or IPv6), not yet connected; -1 on failure.
  int client_socket(const std::string& from);
  // Connections the namespace's listening sockets dropped because their queue was full (the
  // kernel's ListenOverflows); -1 when it cannot be read.
  long listen_overflows() const;
  // The process that lives in the namespace: another enters it through /proc/<pid>/ns/.
  int pid() const { return pid_; }

 private:
  IsolatedNetwork(int pid, int channel) : pid_(pid), channel_(channel) {}
  int ask(const std::string& command);
  int pid_;
  int channel_;
};

// Moves this process into a network namespace of its own, as IsolatedNetwork's helper lives in
// (with a user namespace of its own unless it runs as root); what it starts after lives there too.
// Call it before any thread starts. False when the machine does not allow it (`why` says what
// failed); the process may then be left in a namespace with its loopback interface down.
bool enter_own_network(const std::vector<std::string>& addresses, const std::vector<std::string>& routed,
                       std::string* why = nullptr);

struct RawReply {
  int status = 0;  // 0 when no answer came
  std::string body;
};

// Connects `fd` to 127.0.0.1:`port` (or `to_ipv4`), sends `request` (a whole HTTP/1.1 request; it
// should say "Connection: close") and reads the answer until the server closes; closes `fd`.
RawReply exchange(int fd, int port, const std::string& request, const std::string& to_ipv4 = "127.0.0.1");
// Connects `fd` to 127.0.0.1:`port` (or `to_ipv4`), sends `request` and at once resets the connection (a close
// with a zero linger), as a caller that does not wait for the answer; closes `fd`. False when the
// request could not be sent.
bool send_and_reset(int fd, int port, const std::string& request, const std::string& to_ipv4 = "127.0.0.1");

// A chunked body without its chunk framing.
std::string dechunked(const std::string& body);

// A request text for `exchange`: the method, path, JSON body (none when empty) and extra header
// lines (each ending in "\r\n"), with Host 127.0.0.1:`port` and Connection: close.
std::string request_text(const std::string& method, const std::string& path, int port, const std::string& json_body = "",
                         const std::string& extra_headers = "");

}  // namespace tollmark::test
