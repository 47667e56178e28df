/*
 * Gives tests sockets in a network namespace of their own and a small raw HTTP client to use on
 * them. create() forks a helper that enters the namespace, sets up loopback and then answers
 * one-letter commands over a Unix socket pair. Each descriptor is passed back to the test process,
 * and its socket still belongs to the helper's namespace. enter_own_network() uses the same setup
 * steps but moves the calling process itself.
 */
#include "support/isolated_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace tollmark::test {
namespace {

// --- In the helper process (a fork of a possibly threaded process: system calls only) ----------

bool write_proc(const char* path, const char* text) {
  // The text goes out in a single write, since the kernel accepts an ID map only once and whole.
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::write(fd, text, std::strlen(text));
  ::close(fd);
  return n == static_cast<ssize_t>(std::strlen(text));
}

// Accepts dotted numeric addresses only, no host names. The port stays 0, and callers that need
// one set it afterwards.
bool ipv4(const char* text, sockaddr_in& out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  return ::inet_pton(AF_INET, text, &out.sin_addr) == 1;
}

// Sends one status byte ('1' with `fd`, '0' without) over the channel.
void answer(int channel, int fd) {
  char ok = fd >= 0 ? '1' : '0';
  // Passing a descriptor over a stream-like Unix socket needs at least one byte of ordinary data;
  // the status byte provides it.
  iovec io{&ok, 1};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  (void)::sendmsg(channel, &msg, MSG_NOSIGNAL);
  // The message carries its own reference. If the helper kept its copy, a listening socket would
  // stay open after the test had closed its descriptor.
  if (fd >= 0) ::close(fd);
}

bool ipv6(const char* text, sockaddr_in6& out) {
  std::memset(&out, 0, sizeof out);
  out.sin6_family = AF_INET6;
  return ::inet_pton(AF_INET6, text, &out.sin6_addr) == 1;
}

// An IPv6 socket: listening on [::]:port for IPv6 and IPv4 ('M'), or bound to an address ('C').
int make_socket_v6(const char* command) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 a{};
  bool ok = false;
  // V6ONLY has to be off before bind; IPv4 clients then arrive as IPv4-mapped IPv6 addresses.
  if (command[0] == 'M') {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    ok = ipv6("::", a);
    a.sin6_port = htons(static_cast<uint16_t>(std::atoi(command + 1)));
    ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 128) == 0;
  } else {
    ok = ipv6(command + 1, a) && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  if (ok) return fd;
  ::close(fd);
  return -1;
}

// Commands are a letter and its argument: "L8080" listens on IPv4 loopback, "M8080" on every
// address of both families, and "C" plus an address binds a client socket. A colon in the address
// selects IPv6. Other letters, and failures, give -1.
int make_socket(const char* command) {
  if (command[0] == 'M' || (command[0] == 'C' && std::strchr(command, ':'))) return make_socket_v6(command);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  bool ok = false;
  if (command[0] == 'L') {
    ok = ipv4("127.0.0.1", a);
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(command + 1)));
    ok = ok && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 128) == 0;
  } else if (command[0] == 'C') {
    // Port 0 in the bound address lets the kernel choose the client's port.
    ok = ipv4(command + 1, a) && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  if (ok) return fd;
  ::close(fd);
  return -1;
}

// Adds the local route "local `text`/32 dev lo", which makes the address this namespace's without
// any interface holding it.
bool add_local_route(const char* text) {
  sockaddr_in a{};
  if (!ipv4(text, a)) return false;
  // The request must be contiguous: header, route, then attributes. Its length grows from 28 to 36
  // to 44 bytes as the two 8-byte attributes are added.
  struct {
    nlmsghdr head;
    rtmsg route;
    char attributes[64];
  } msg{};
  msg.head.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  msg.head.nlmsg_type = RTM_NEWROUTE;
  // EXCL makes a route that already exists an error, and ACK makes the kernel reply on success
  // too, so the recv below has something to read.
  msg.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  msg.route.rtm_family = AF_INET;
  msg.route.rtm_dst_len = 32;
  msg.route.rtm_table = RT_TABLE_LOCAL;
  msg.route.rtm_protocol = RTPROT_BOOT;
  msg.route.rtm_scope = RT_SCOPE_HOST;
  msg.route.rtm_type = RTN_LOCAL;
  // Appends one attribute at the aligned end of the message and moves the length past it; the next
  // call relies on that length.
  auto add = [&msg](unsigned short type, const void* data, size_t size) {
    auto* at = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&msg) + NLMSG_ALIGN(msg.head.nlmsg_len));
    at->rta_type = type;
    at->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(at), data, size);
    msg.head.nlmsg_len = NLMSG_ALIGN(msg.head.nlmsg_len) + RTA_ALIGN(at->rta_len);
  };
  const int loopback = static_cast<int>(::if_nametoindex("lo"));
  add(RTA_DST, &a.sin_addr, sizeof a.sin_addr);
  add(RTA_OIF, &loopback, sizeof loopback);
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  bool ok = ::send(fd, &msg, msg.head.nlmsg_len, 0) == static_cast<ssize_t>(msg.head.nlmsg_len);
  char reply[512];
  const ssize_t n = ok ? ::recv(fd, reply, sizeof reply, 0) : -1;
  ::close(fd);
  // Also covers a failed send or recv, where `n` is -1.
  if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) return false;
  const auto* head = reinterpret_cast<const nlmsghdr*>(reply);
  // An acknowledgement is an error message whose code is 0.
  return head->nlmsg_type == NLMSG_ERROR && static_cast<const nlmsgerr*>(NLMSG_DATA(head))->error == 0;
}

// Enters a fresh network namespace, with a user namespace of its own (mapping `uid` and `gid` to
// root in it) when `with_user`.
bool enter_namespaces(bool with_user, uid_t uid, gid_t gid) {
  // Without a user namespace the caller needs the privilege to create a network namespace.
  if (!with_user) return ::unshare(CLONE_NEWNET) == 0;
  char map[64];
  bool ok = ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
  // An unprivileged process may write gid_map only after setgroups has been denied, so this step
  // comes first.
  ok = ok && write_proc("/proc/self/setgroups", "deny");
  // The fields are the ID inside, the ID outside and the count: "0 1000 1" makes user 1000 root in
  // the namespace and maps nobody else.
  std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
  ok = ok && write_proc("/proc/self/uid_map", map);
  std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
  return ok && write_proc("/proc/self/gid_map", map);
}

// Sets the namespace's loopback interface up with the addresses and the routed ones.
bool set_up_loopback(char* const* addresses, char* const* routed) {
  // Both lists end in a null pointer. `ok` is carried through the steps, so the first failure
  // skips the remaining ones and still reaches the closes.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool ok = s >= 0;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
  // A new namespace starts with loopback down. The flags are read first so that raising it keeps
  // the others.
  ok = ok && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  // The kernel's in6_ifreq, for an IPv6 address on an interface.
  struct {
    in6_addr addr;
    uint32_t prefix;
    int index;
  } v6req{};
  const int lo_index = ok ? static_cast<int>(::if_nametoindex("lo")) : 0;
  const int s6 = ok ? ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  for (int i = 0; ok && addresses[i]; ++i) {
    if (std::strchr(addresses[i], ':')) {
      ok = s6 >= 0 && ::inet_pton(AF_INET6, addresses[i], &v6req.addr) == 1;
      v6req.prefix = 64;
      v6req.index = lo_index;
      ok = ok && ::ioctl(s6, SIOCSIFADDR, &v6req) == 0;
      continue;
    }
    // Each IPv4 address gets its own label, since setting an address on a label replaces the one
    // it had. Numbers follow the list position: IPv4, IPv6, IPv4 uses lo:1 and lo:3.
    ifreq alias{};
    std::snprintf(alias.ifr_name, IFNAMSIZ, "lo:%d", i + 1);
    sockaddr_in a{};
    ok = ipv4(addresses[i], a);
    std::memcpy(&alias.ifr_addr, &a, sizeof a);
    ok = ok && ::ioctl(s, SIOCSIFADDR, &alias) == 0;
  }
  if (s >= 0) ::close(s);
  if (s6 >= 0) ::close(s6);
  // Routes come last because the kernel refuses them on an interface that is down.
  for (int i = 0; ok && routed[i]; ++i) ok = add_local_route(routed[i]);
  return ok;
}

// The texts as a list of C strings ending in a null pointer (pointing into `texts`).
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  // The pointers are valid only while `texts` lives and its strings are not changed.
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Enters the namespaces, sets the loopback interface up, then serves requests for sockets until
// the channel closes.
[[noreturn]] void helper_main(int channel, uid_t uid, gid_t gid, char* const* addresses, char* const* routed) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const bool ok = enter_namespaces(true, uid, gid) && set_up_loopback(addresses, routed);
  // The first message on the channel is this status, which create() reads before any command is
  // sent.
  char status = ok ? '1' : '0';
  (void)::send(channel, &status, 1, MSG_NOSIGNAL);
  if (!ok) ::_exit(1);
  char command[128];
  for (;;) {
    // The channel keeps message boundaries, so one recv yields one command. One byte is left for
    // the terminator, and 0 means that the other end has closed.
    const ssize_t n = ::recv(channel, command, sizeof command - 1, 0);
    if (n <= 0) ::_exit(0);
    command[n] = '\0';
    answer(channel, make_socket(command));
  }
}

}  // namespace

std::unique_ptr<IsolatedNetwork> IsolatedNetwork::create(const std::vector<std::string>& addresses, std::string* why,
                                                         const std::vector<std::string>& routed) {
  auto fail = [why](const std::string& text) {
    if (why) *why = text;
    return std::unique_ptr<IsolatedNetwork>();
  };
  // Prepared before the fork: the helper only makes system calls.
  std::vector<std::string> copies = addresses, routed_copies = routed;
  std::vector<char*> argv = c_strings(copies), routed_argv = c_strings(routed_copies);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return fail("socketpair failed");
  // Read before the user namespace exists; inside it, until the maps are written, these calls
  // return the overflow IDs.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // The helper asks to be killed when its parent dies, and Linux takes that to be the forking
  // thread. The thread that calls create() must therefore outlive the network.
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return fail("fork failed");
  }
  if (pid == 0) {
    ::close(pair[0]);
    helper_main(pair[1], uid, gid, argv.data(), routed_argv.data());
  }
  ::close(pair[1]);
  // From here the object owns the process and the channel, so the failure return below also closes
  // the one and reaps the other.
  std::unique_ptr<IsolatedNetwork> net(new IsolatedNetwork(pid, pair[0]));
  char status = 0;
  // The helper's end is already closed on this side, so a helper that dies without reporting ends
  // the recv instead of blocking it.
  if (::recv(pair[0], &status, 1, 0) != 1 || status != '1')
    return fail("this machine does not allow a network namespace of the test's own");
  return net;
}

// Call it before starting threads: unshare refuses a new user namespace in a threaded process, and
// a new network namespace applies only to the calling thread and those it starts later.
bool enter_own_network(const std::vector<std::string>& addresses, const std::vector<std::string>& routed, std::string* why) {
  std::vector<std::string> copies = addresses, routed_copies = routed;
  std::vector<char*> argv = c_strings(copies), routed_argv = c_strings(routed_copies);
  // Root keeps its rights on this machine's mounts: a network namespace alone is enough for it.
  if (!enter_namespaces(::geteuid() != 0, ::getuid(), ::getgid())) {
    if (why) *why = std::string("this machine does not allow a network namespace of this process's own (") + std::strerror(errno) + ")";
    return false;
  }
  // The process has already left its former network here, and returning false does not bring it
  // back.
  if (!set_up_loopback(argv.data(), routed_argv.data())) {
    if (why) *why = "the loopback interface of the new network namespace could not be set up";
    return false;
  }
  return true;
}

// The close must come first: it ends the helper's recv loop, and waiting before it would block.
IsolatedNetwork::~IsolatedNetwork() {
  ::close(channel_);
  int st = 0;
  ::waitpid(pid_, &st, 0);
}

// One command, one reply, with nothing to match them up, so calls on one object must not overlap.
// The caller owns the returned descriptor; -1 means that none was made.
int IsolatedNetwork::ask(const std::string& command) {
  if (::send(channel_, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size())) return -1;
  char ok = 0;
  iovec io{&ok, 1};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // Close-on-exec is not passed along with a descriptor, so it is requested again on receipt.
  if (::recvmsg(channel_, &msg, MSG_CMSG_CLOEXEC) != 1 || ok != '1') return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
  return fd;
}

int IsolatedNetwork::listen_socket(int port) { return ask("L" + std::to_string(port)); }

int IsolatedNetwork::listen_socket_any(int port) { return ask("M" + std::to_string(port)); }

int IsolatedNetwork::client_socket(const std::string& from) { return ask("C" + from); }

long IsolatedNetwork::listen_overflows() const {
  // The helper lives in the namespace: its view of /proc/net is the namespace's. Two "TcpExt:"
  // lines, the names and then their values.
  std::ifstream in("/proc/" + std::to_string(pid_) + "/net/netstat");
  std::string names, values;
  while (std::getline(in, names))
    if (names.rfind("TcpExt:", 0) == 0 && std::getline(in, values)) break;
  // Names and values are matched by position. Both lines begin with "TcpExt:", so that first pair
  // keeps the columns aligned.
  std::istringstream n(names), v(values);
  for (std::string name, value; n >> name && v >> value;)
    if (name == "ListenOverflows") return std::atol(value.c_str());
  return -1;
}

// Decodes chunk by chunk and returns what it has when the text is cut short. For "4", a line end
// and four bytes, the data starts at 3 and the next size line at 9.
std::string dechunked(const std::string& body) {
  std::string plain;
  size_t at = 0;
  while (at < body.size()) {
    const size_t line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    // Parsing stops at the first non-hexadecimal character, so chunk extensions after a semicolon
    // are ignored.
    const size_t size = std::strtoul(body.substr(at, line_end - at).c_str(), nullptr, 16);
    if (size == 0) break;
    plain += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return plain;
}

// Takes over `fd` and closes it. If connecting fails or the answer is not HTTP/1.x with a complete
// head, the reply keeps its default values.
RawReply exchange(int fd, int port, const std::string& request, const std::string& to_ipv4) {
  RawReply reply;
  if (fd < 0) return reply;
  // Ten seconds for each blocking send or receive, so a silent server cannot hang the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  ipv4(to_ipv4.c_str(), to);
  to.sin_port = htons(static_cast<uint16_t>(port));
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[8192];
    // Reads until the server closes or the timeout expires, which suits the "Connection: close"
    // that request_text() sends.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long, with the status code at index 9.
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos || raw.size() < 12) return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  std::string head = raw.substr(0, head_end);
  // Header names are case-insensitive. Only the head is lowered; the body was left as received.
  for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string body = raw.substr(head_end + 4);
  reply.body = head.find("\r\ntransfer-encoding: chunked") != std::string::npos ? dechunked(body) : body;
  return reply;
}

bool send_and_reset(int fd, int port, const std::string& request, const std::string& to_ipv4) {
  if (fd < 0) return false;
  sockaddr_in to{};
  ipv4(to_ipv4.c_str(), to);
  to.sin_port = htons(static_cast<uint16_t>(port));
  const bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  // Lingering for zero seconds makes close send a reset instead of an orderly end, dropping data
  // not yet sent.
  linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
  return sent;
}

// `extra_headers` is inserted as it is, so each header in it must end with its own CR LF.
std::string request_text(const std::string& method, const std::string& path, int port, const std::string& json_body,
                         const std::string& extra_headers) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n" +
                  extra_headers;
  // Methods other than GET announce a length even for an empty body, as "Content-Length: 0"; a GET
  // without a body sends neither header.
  if (!json_body.empty() || method != "GET")
    r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json_body.size()) + "\r\n";
  return r + "\r\n" + json_body;
}

}  // namespace tollmark::test
