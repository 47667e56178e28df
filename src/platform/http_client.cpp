#include "platform/http_client.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace tollmark::platform {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool host_char_ok(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string HttpUrl::origin() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  return scheme + "://" + h + (default_port ? "" : ":" + std::to_string(port));
}

std::optional<HttpUrl> parse_http_url(const std::string& text) {
  auto sep = text.find("://");
  if (sep == std::string::npos) return std::nullopt;
  HttpUrl u;
  u.scheme = lower(text.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string rest = text.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target[0] != '/') u.target = "/" + u.target;
  for (char c : u.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  if (authority.find('@') != std::string::npos || authority.empty()) return std::nullopt;
  std::string port_text;
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = lower(authority.substr(1, close - 1));
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
      u.port_given = true;
    }
    if (u.host.empty()) return std::nullopt;
    for (char c : u.host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
  } else {
    auto colon = authority.rfind(':');
    u.host = lower(authority.substr(0, colon));
    if (colon != std::string::npos) {
      port_text = authority.substr(colon + 1);
      u.port_given = true;
    }
    if (u.host.empty()) return std::nullopt;
    for (char c : u.host)
      if (!host_char_ok(c)) return std::nullopt;
  }
  if (u.port_given) {
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    for (char c : port_text)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    u.port = std::stoi(port_text);
    if (u.port < 1 || u.port > 65535) return std::nullopt;
  } else {
    u.port = u.scheme == "https" ? 443 : 80;
  }
  return u;
}

bool is_loopback_host(const std::string& host) {
  std::string h = lower(host);
  return h == "localhost" || h == "::1" || h.rfind("127.", 0) == 0;
}

std::vector<std::string> resolve_host(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return out;
  for (auto* ai = res; ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {0};
    const void* src = ai->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && ::inet_ntop(ai->ai_family, src, buf, sizeof buf)) {
      std::string a = buf;
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
  }
  ::freeaddrinfo(res);
  return out;
}

std::string HttpReply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpReply http_call(const HttpCall& call) {
  HttpReply reply;
  auto url = parse_http_url(call.url);
  if (!url) {
    reply.error = "not an http(s) address";
    return reply;
  }
  httplib::Client client(url->origin());
  client.set_follow_location(false);
  auto secs = [](double s) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(s));
  };
  client.set_connection_timeout(secs(call.connect_timeout_s));
  client.set_read_timeout(secs(call.read_timeout_s));
  client.set_write_timeout(secs(call.read_timeout_s));
  client.set_tcp_nodelay(true);
  client.set_keep_alive(false);
  httplib::Headers headers;
  for (const auto& [k, v] : call.headers) headers.emplace(k, v);
  httplib::Request req;
  req.method = call.method;
  req.path = url->target;
  req.headers = headers;
  if (!call.content_type.empty()) req.set_header("Content-Type", call.content_type);
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT") req.body = call.body;
  uint64_t received = 0;
  bool too_big = false, sink_failed = false;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    received += n;
    if (received > call.max_reply_bytes) {
      too_big = true;
      return false;
    }
    if (call.sink) {
      if (!call.sink(data, n)) {
        sink_failed = true;
        return false;
      }
      return true;
    }
    reply.body.append(data, n);
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool ok = client.send(req, res, err);
  if (too_big) {
    reply.error = "reply larger than " + std::to_string(call.max_reply_bytes) + " bytes";
    return reply;
  }
  if (sink_failed) {
    reply.error = "reply could not be stored";
    return reply;
  }
  if (!ok) {
    reply.error = httplib::to_string(err);
    return reply;
  }
  reply.connected = true;
  reply.status = res.status;
  for (const auto& [k, v] : res.headers) reply.headers.emplace(lower(k), v);
  return reply;
}

}  // namespace tollmark::platform
