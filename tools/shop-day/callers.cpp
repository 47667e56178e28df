// How the day calls the program: this PC's calls go through the program's own client of outgoing
// calls (one deadline for the whole exchange), a LAN device's through a socket bound to its
// address; every request goes into the record and its reply is checked for paths it must not name.
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "day.hpp"
#include "platform/http_client.hpp"
#include "support/isolated_network.hpp"
#include "support/raw_connection.hpp"

namespace tollmark::shopday {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double PING_EVERY_S = 0.5;
constexpr int PING_LIMIT_MS = 1000;       // this PC's ping is answered within a second
constexpr double CALL_TIMEOUT_S = 120;    // one call of the day (a send renders its previews)
constexpr double CONNECT_TIMEOUT_S = 5;
constexpr uint64_t REPLY_BYTES_MAX = uint64_t{256} << 20;  // the largest reply the day reads (an export)

// The body of a whole answer as RawConnection gives it, its chunk framing taken off.
std::string body_without_chunks(const std::string& reply) {
  std::string coding = test::header_of(reply, "Transfer-Encoding");
  std::transform(coding.begin(), coding.end(), coding.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return coding == "chunked" ? test::dechunked(test::body_of(reply)) : test::body_of(reply);
}

// One call of this PC, as its browser makes it (the program's own page as its origin).
platform::HttpReply this_pc_call(int port, const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& content_type, double connect_s, double read_s) {
  platform::HttpCall c;
  c.method = method;
  c.url = "http://127.0.0.1:" + std::to_string(port) + path;
  c.headers.emplace("Origin", "http://127.0.0.1:" + std::to_string(port));
  c.body = body;
  c.content_type = body.empty() && method == "GET" ? "" : content_type;
  c.connect_timeout_s = connect_s;
  c.read_timeout_s = read_s;
  c.deadline_s = connect_s + read_s;
  c.max_reply_bytes = REPLY_BYTES_MAX;
  return platform::http_call(c);
}

}  // namespace

void Day::probe_loop() {
  while (!stop_) {
    if (up_) {
      const auto t0 = Clock::now();
      const platform::HttpReply r = this_pc_call(line_.port(), "GET", "/api/ping", "", "", 1, 1);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      // A probe that began before a kill and ended after it asks a program that is gone.
      if (up_) {
        ++probes_;
        slowest_ping_ms_ = std::max<int64_t>(slowest_ping_ms_, ms);
        if ((!r.connected || r.status != 200 || ms > PING_LIMIT_MS) && !ping_failed_) {
          ping_failure_ = "ping answered 200 within " + std::to_string(PING_LIMIT_MS) + " ms; got " +
                          (r.connected ? std::to_string(r.status) : "no answer (" + r.error + ")") + " after " +
                          std::to_string(ms) + " ms";
          ping_failed_ = true;
        }
      }
    }
    watch_step_deadline();
    const auto until = Clock::now() + std::chrono::duration<double>(PING_EVERY_S);
    while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int64_t Day::steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// A step past its deadline: the program's threads are kept, then the program is ended, so that
// what the step waits on ends and the day stops with the deadline's violation.
void Day::watch_step_deadline() {
  const int64_t began = step_began_ms_;
  if (!began || step_overdue_) return;
  const double ran_s = static_cast<double>(steady_ms() - began) / 1000;
  if (ran_s <= o_.step_deadline_s) return;
  const bool kept = line_.dump_server_stacks(line_.options().work_dir / "program-stacks.txt");
  char ran[64];
  std::snprintf(ran, sizeof ran, "the step ends within %.0f s; it ran %.1f s", o_.step_deadline_s, ran_s);
  overdue_ = std::string(ran) + ", and the program was ended" + (kept ? " (its threads then: program-stacks.txt)" : "");
  step_overdue_ = true;
  if (const pid_t pid = line_.server_pid(); pid > 0) ::kill(pid, SIGKILL);
}

// A call's answer, in the record and checked for paths it must not name.
Day::Reply Day::recorded(const std::string& method, const std::string& path, Caller caller, RequestKind kind, Reply r,
                         const std::string& body, uint64_t device) {
  record_.request(method, path, caller, kind, r.status);
  note_upload_call(device_name(caller, device), method, path, r);
  check_reply(path, r, body);
  return r;
}

Day::Reply Day::call(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& content_type, RequestKind kind) {
  const platform::HttpReply r = this_pc_call(line_.port(), method, path, body, content_type, CONNECT_TIMEOUT_S, CALL_TIMEOUT_S);
  return recorded(method, path, Caller::ThisPc, kind, r.connected ? Reply{r.status, r.body} : Reply{}, body);
}

Day::Reply Day::call_by(Caller by, const std::string& method, const std::string& path, const std::string& body,
                        const std::string& content_type, RequestKind kind) {
  return by == Caller::LanDevice ? lan_call(current_.pick, method, path, body, content_type, kind)
         : by == Caller::Outside ? outside_call(method, path, body, content_type, kind)
                                 : call(method, path, body, content_type, kind);
}

Caller Day::road_caller(const Step& s) const {
  // Bits of the pick no other draw of a road reads.
  if (outside() && ((s.pick >> 60) & 3) == 0) return Caller::Outside;
  if (lan() && ((s.pick >> 60) & 3) == 1) return Caller::LanDevice;
  return Caller::ThisPc;
}

Day::Reply Day::send_pdf(const std::string& filename, const std::string& content, const std::string& preset_id,
                         RequestKind kind, Caller by) {
  return post_file("/api/process", filename, content, preset_id, kind, by);
}

std::string Day::form_of(const std::string& boundary, const std::string& filename, const std::string& content,
                         const std::string& preset_id) {
  std::string form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                     "\"\r\nContent-Type: application/pdf\r\n\r\n" + content + "\r\n";
  if (!preset_id.empty())
    form += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"preset_id\"\r\n\r\n" + preset_id + "\r\n";
  return form + "--" + boundary + "--\r\n";
}

Day::Reply Day::post_file(const std::string& path, const std::string& filename, const std::string& content,
                          const std::string& preset_id, RequestKind kind, Caller by) {
  const std::string boundary = "----ShopDayFormBoundary" + std::to_string(current_.index);
  return call_by(by, "POST", path, form_of(boundary, filename, content, preset_id), "multipart/form-data; boundary=" + boundary, kind);
}

std::vector<Day::Reply> Day::at_once(const std::vector<Ask>& asks, const std::function<void()>& meanwhile) {
  std::vector<Reply> out(asks.size());
  std::atomic<size_t> ready{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < asks.size(); ++i) {
    threads.emplace_back([&, i] {
      const Ask& a = asks[i];
      // Every caller ready before the first sends, so that the requests meet in the program.
      ++ready;
      while (ready < asks.size()) std::this_thread::yield();
      if (a.caller == Caller::LanDevice && lan()) {
        out[i] = lan_raw(a.device, a.method, a.path, a.body, a.content_type);
      } else {
        const platform::HttpReply r =
            this_pc_call(line_.port(), a.method, a.path, a.body, a.content_type, CONNECT_TIMEOUT_S, CALL_TIMEOUT_S);
        if (r.connected) out[i] = Reply{r.status, r.body};
      }
      out[i].at = std::chrono::steady_clock::now();
    });
  }
  while (ready < asks.size()) std::this_thread::yield();
  if (meanwhile) meanwhile();
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < asks.size(); ++i)
    out[i] = recorded(asks[i].method, asks[i].path, asks[i].caller == Caller::LanDevice && lan() ? Caller::LanDevice : Caller::ThisPc,
                      asks[i].kind, out[i], asks[i].body, asks[i].device);
  return out;
}

// A call of this PC timed against `limit_s` (its client waits a little longer, so that a late
// answer is seen as late, not as none).
Day::Reply Day::timed_call(const std::string& method, const std::string& path, const std::string& body, double limit_s,
                           double* took_s) {
  const auto t0 = Clock::now();
  const platform::HttpReply r = this_pc_call(line_.port(), method, path, body, "application/json", 2, limit_s + 2);
  *took_s = std::chrono::duration<double>(Clock::now() - t0).count();
  return recorded(method, path, Caller::ThisPc, RequestKind::WellFormed, r.connected ? Reply{r.status, r.body} : Reply{});
}

namespace {

// A socket bound to `address` of the day's namespace, not yet connected; -1 when it cannot be.
int socket_from(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fd;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &from.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int Day::device_socket(uint64_t device) const {
  if (!lan()) return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto& devices = line_.options().lan_devices;
  return socket_from(devices[device % devices.size()]);
}

int Day::outside_socket() const { return socket_from(line_.options().outside_caller); }

std::string Day::called_address() const { return lan() ? line_.options().lan_address : "127.0.0.1"; }

std::string Day::lan_request(const std::string& method, const std::string& path, const std::string& body,
                             const std::string& content_type, const std::string& cookie) const {
  const std::string host = called_address() + ":" + std::to_string(line_.port());
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host + "\r\nConnection: close\r\n";
  if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
  if (!body.empty() || method != "GET")
    r += "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

Day::Reply Day::lan_raw(uint64_t device, const std::string& method, const std::string& path, const std::string& body,
                        const std::string& content_type) const {
  test::RawConnection conn(device_socket(device), line_.port(), called_address());
  Reply out;
  if (conn.ok() && conn.send(lan_request(method, path, body, content_type)))
    if (const auto r = conn.reply(CALL_TIMEOUT_S)) out = Reply{test::status_of(*r), body_without_chunks(*r)};
  return out;
}

Day::Reply Day::lan_call(uint64_t device, const std::string& method, const std::string& path, const std::string& body,
                         const std::string& content_type, RequestKind kind) {
  // Without the day's LAN the program meets the device as this PC, and the record says so.
  return recorded(method, path, lan() ? Caller::LanDevice : Caller::ThisPc, kind,
                  lan_raw(device, method, path, body, content_type), body, device);
}

// The outside caller: a browser of another network that opened the program's remote-access link.
// The code opens a session (the program's cookie) once; its calls bring that session, as the
// browser's do, except the ones sent `without_code`, which bring neither.
Day::Reply Day::outside_raw(const std::string& method, const std::string& path, const std::string& body,
                            const std::string& content_type, bool without_code) {
  const auto exchange = [&](const std::string& m, const std::string& p, const std::string& b, const std::string& cookie,
                            std::string* set_cookie) {
    test::RawConnection conn(outside_socket(), line_.port(), called_address());
    Reply out;
    if (conn.ok() && conn.send(lan_request(m, p, b, content_type, cookie)))
      if (const auto r = conn.reply(CALL_TIMEOUT_S)) {
        out = Reply{test::status_of(*r), body_without_chunks(*r)};
        if (set_cookie) *set_cookie = test::header_of(*r, "Set-Cookie");
      }
    return out;
  };
  if (without_code) return exchange(method, path, body, "", nullptr);
  if (outside_session_.empty()) {
    // An API read with the code: the gate grants the session and the read goes on (a page would
    // be sent on to its address without the code first).
    std::string set_cookie;
    const Reply opened = exchange("GET", "/api/languages?ra=" + line_.options().remote_code, "", "", &set_cookie);
    record_.request("GET", "/api/languages", Caller::Outside, RequestKind::WellFormed, opened.status);
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
    if (opened.status == 200 && cookie.rfind("tm_session=", 0) == 0) outside_session_ = cookie;
    check(!outside_session_.empty(), "an outside caller with the remote-access code is served",
          "an outside caller's read with the code answers 200 and opens a session; got " + std::to_string(opened.status) +
              " (Set-Cookie: " + set_cookie.substr(0, 80) + "): " + opened.body.substr(0, 200));
    if (outside_session_.empty()) return Reply{};
  }
  return exchange(method, path, body, outside_session_, nullptr);
}

Day::Reply Day::outside_call(const std::string& method, const std::string& path, const std::string& body,
                             const std::string& content_type, RequestKind kind, bool without_code) {
  return recorded(method, path, Caller::Outside, kind, outside_raw(method, path, body, content_type, without_code), body);
}

}  // namespace tollmark::shopday
