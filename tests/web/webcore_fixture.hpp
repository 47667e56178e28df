#pragma once
// A served TestApp with the translation tables loaded and setup finished (onyx_root set), plus small
// helpers for headers and cookies.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>

#include "core/app.hpp"
#include "core/services.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "web/languages.hpp"

namespace tollmark::test {

class WebcoreTest : public ::testing::Test {
 protected:
  // Runs before start(): settings and extra routes.
  virtual void prepare(core::App&) {}

  void SetUp() override {
    web::load_translations(app());
    mark_setup_done(app());
    prepare(app());
    port_ = test_app_.start();
    ASSERT_GT(port_, 0);
  }

  core::App& app() { return test_app_.app(); }
  std::unique_ptr<httplib::Client> client() { return test_app_.client(); }
  const std::filesystem::path& base_dir() const { return test_app_.base_dir(); }

  static std::string set_cookie(const httplib::Result& r, const std::string& name) {
    for (auto it = r->headers.lower_bound("Set-Cookie"); it != r->headers.end() && it->first == "Set-Cookie"; ++it)
      if (it->second.rfind(name + "=", 0) == 0) return it->second;
    return {};
  }
  // The "name=value" part of a Set-Cookie header.
  static std::string cookie_pair(const std::string& set_cookie_header) {
    return set_cookie_header.substr(0, set_cookie_header.find(';'));
  }

  // The job database with its schema.
  void create_jobs_table() { db::init_db(app()); }

  TestApp test_app_;
  int port_ = 0;
};

}  // namespace tollmark::test
