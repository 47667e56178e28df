/*
 * Runs an HTTP server on its own thread, records each GET, POST or PUT it receives, then replies
 * through a replaceable handler. One mutex guards the record and the handler, as server threads
 * and the test both use them.
 */
#include "support/fake_http_server.hpp"

#include <chrono>

namespace tollmark::test {

std::string SeenRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeHttpServer::FakeHttpServer() {
  handler_ = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lk(mu_);
      seen_.push_back({req.method, req.path, req.body, req.headers});
      h = handler_;
    }
    // The copy runs with mu_ released, so a handler may call on(), seen() or count() without
    // deadlock.
    h(req, res);
  };
  server_.Get(".*", serve);
  server_.Post(".*", serve);
  server_.Put(".*", serve);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 2000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  // stop() makes listen_after_bind() return; without it the join would wait forever.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeHttpServer::on(Handler handler) {
  std::lock_guard lk(mu_);
  handler_ = std::move(handler);
}

std::vector<SeenRequest> FakeHttpServer::seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}

size_t FakeHttpServer::count(const std::string& path) const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& r : seen_)
    if (r.path == path) ++n;
  return n;
}

}  // namespace tollmark::test
