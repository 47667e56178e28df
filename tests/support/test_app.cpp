#include "support/test_app.hpp"

#include <csignal>
#include <cstdlib>

#include "app/routes.hpp"
#include "app/serving_socket.hpp"
#include "core/pages.hpp"
#include "support/server_process.hpp"
#include "util/image_library.hpp"
#include "util/log.hpp"

namespace tollmark::test {

namespace {

std::unique_ptr<core::App> app_on(const std::filesystem::path& base_dir, const std::shared_ptr<FaultyFileSystem>& files) {
  core::AppPaths p;
  p.base_dir = base_dir;
  p.resource_dir = TOLLMARK_BUILD_DIR;
  return std::make_unique<core::App>(p, files);
}

}  // namespace

TestApp::TestApp(std::shared_ptr<platform::FileSystem> disk)
    : dir_("tollmark-app"), files_(std::make_shared<FaultyFileSystem>(std::move(disk))) {
  // The environment changes here, before any thread of the test's App reads it (a change while
  // another thread starts a program or reads a variable is a race): the image library's start,
  // which sets variables of its own, as the program's main does at once; and the user's recycle
  // bin of this test, a folder of its own, never the user's running the tests.
  util::start_image_library();
  ::setenv("XDG_DATA_HOME", (dir_.path() / "user-data").c_str(), 1);
  // A write to a caller or a peer that has gone is an error the write tells, not the end of the
  // process: the program's start ignores SIGPIPE, and so does the process its App runs in here
  // (the outgoing calls' client sends without MSG_NOSIGNAL).
  ::signal(SIGPIPE, SIG_IGN);
  app_ = app_on(dir_.path(), files_);
  if (!log::configured()) log::setup_logging(dir_.path(), false);
}

TestApp::~TestApp() { stop(); }

void TestApp::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  app_->stop_workers();
  server_.reset();
  app_.reset();
}

void TestApp::restart() {
  stop();
  port_ = 0;
  app_ = app_on(dir_.path(), files_);
}

int TestApp::start(int span) {
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    auto bound = app::bind_serving_socket("127.0.0.1", free_port_range(span), 1);
    if (bound.ok()) {
      serve(bound.fd, bound.port);
      return port_;
    }
  }
  return port_;
}

int TestApp::start_on(int listening_fd, int port) {
  serve(listening_fd, port);
  return port_;
}

void TestApp::serve(int listening_fd, int port) {
  core::load_pages(*app_);
  app::register_routes(*app_);
  port_ = port;
  app_->serving_port = port_;
  server_ = std::make_unique<web::HttpServer>(app_->router, app_->files(), dir_.path() / "_temp");
  server_->adopt_socket(listening_fd);
  thread_ = std::thread([this] { server_->serve(); });
  for (int i = 0; i < 200; ++i) {
    if (server_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::unique_ptr<httplib::Client> TestApp::client() const { return tollmark::test::client(port_); }

}  // namespace tollmark::test
