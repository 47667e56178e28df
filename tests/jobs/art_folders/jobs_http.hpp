#pragma once
// A served App with a migrated job database, translations loaded and setup done, and the call
// helper for JSON routes.
#include <gtest/gtest.h>

#include <string>

#include "db/records_fixture.hpp"
#include "support/multipart_client.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "core/services.hpp"

namespace tollmark::test {

using Reply = JsonReply;

class JobsHttpTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    app().settings.set_path(ta_.base_dir() / "tollmark_config.json");
    mark_setup_done(app());
    web::load_translations(app());
  }
  void start() { ta_.start(); }

  Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
    return call_json(ta_, method, path, body);
  }
  Reply call(const std::string& method, const std::string& path, const Json& body) {
    return call(method, path, body.dump());
  }

  // The settings file as saved, or null when none was written.
  Json saved_settings() {
    auto text = test::read_file(app().config_path());
    return text ? Json::parse(*text, nullptr, false) : Json();
  }
};

}  // namespace tollmark::test
