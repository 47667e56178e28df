#pragma once
// A served App with a migrated job database, translations loaded and setup done, and one call
// helper for JSON routes (same-origin header set, reply parsed when it is JSON).
#include <gtest/gtest.h>

#include <string>

#include "db/records_fixture.hpp"
#include "support/setup_done.hpp"
#include "util/files.hpp"
#include "core/services.hpp"

namespace tollmark::test {

struct Reply {
  int status = 0;
  Json body;
  std::string raw;
};

class JobsHttpTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    app().settings.set_path(ta_.base_dir() / "tollmark_config.json");
    mark_setup_done(app());
    web::load_translations(app());
  }
  void start() { ta_.start(); }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& type = "application/json") {
    auto c = ta_.client();
    httplib::Headers h = {{"Origin", "http://127.0.0.1:" + std::to_string(ta_.port())}};
    httplib::Result r = method == "GET"    ? c->Get(path, h)
                        : method == "POST" ? c->Post(path, h, body, type)
                        : method == "PUT"  ? c->Put(path, h, body, type)
                                           : c->Delete(path, h, body, type);
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    auto parsed = Json::parse(r->body, nullptr, false);
    out.body = parsed.is_discarded() ? Json() : parsed;
    return out;
  }
  Reply call(const std::string& method, const std::string& path, const Json& body) {
    return call(method, path, body.dump());
  }

  // The settings file as saved, or null when none was written.
  Json saved_settings() {
    auto text = util::read_file(app().config_path());
    return text ? Json::parse(*text, nullptr, false) : Json();
  }
};

}  // namespace tollmark::test
