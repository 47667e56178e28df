#pragma once
// A small HTTP server on a free loopback port for tests that call out (the maker's server, a
// sibling PC that is not this program). Records every request; a handler chooses the reply.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tollmark::test {

struct SeenRequest {
  std::string method, path, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  FakeHttpServer();
  ~FakeHttpServer();
  void on(Handler handler);  // replaces the handler; the default answers 200 "{}"
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() const;
  size_t count(const std::string& path) const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

}  // namespace tollmark::test
