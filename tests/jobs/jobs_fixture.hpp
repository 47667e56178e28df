#pragma once
// A served TestApp with a migrated job database (setup finished, translations loaded) and one
// call() for every method, for the route tests of this folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/services.hpp"
#include "db/records_fixture.hpp"
#include "platform/file_system.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "support/setup_done.hpp"
#include "core/i18n.hpp"

namespace tollmark::test {

// A file's modification time in epoch seconds (0 when unreadable).
inline double mtime(const std::filesystem::path& p) {
  std::error_code ec;
  return rip::file_mtime_epoch(*platform::local_file_system(), p, ec);
}

struct Reply {
  int status = 0;
  Json body;
};

class JobsRouteTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    web::load_translations(app());
    mark_setup_done(app());
  }
  // Serves once the test has written its settings.
  void serve() { ta_.start(); }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& type = "application/json") {
    auto c = ta_.client();
    httplib::Headers h = {{"Origin", "http://127.0.0.1:" + std::to_string(ta_.port())}};
    httplib::Result r = method == "GET"    ? c->Get(path, h)
                        : method == "POST" ? c->Post(path, h, body, type)
                        : method == "PUT"  ? c->Put(path, h, body, type)
                                           : c->Delete(path, h);
    Reply out;
    if (!r) return out;
    out.status = r->status;
    auto parsed = Json::parse(r->body, nullptr, false);
    out.body = parsed.is_discarded() ? Json(r->body) : parsed;
    return out;
  }
  Reply call(const std::string& method, const std::string& path, const Json& body) {
    return call(method, path, body.dump());
  }
  Reply call(const std::string& method, const std::string& path, const char* body) {
    return call(method, path, std::string(body));
  }
  std::string t(const std::string& key) { return app().i18n.t(key); }
};

}  // namespace tollmark::test
