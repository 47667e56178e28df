#pragma once
// A served App with the designer switched on, setup done and translations loaded, and helpers to
// call the designer's routes with raw bodies and headers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <zlib.h>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "designer/data_folder.hpp"
#include "support/multipart_client.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/json.hpp"
#include "web/languages.hpp"
#include "support/headless_browser.hpp"

namespace tollmark::test {

namespace fs = std::filesystem;

class DesignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app().shipped_build = false;
    app().settings.set("dev_features", Json::array({"designer"}));
    mark_setup_done(app());
    db::init_db(app());
    web::load_translations(app());
  }
  void start() { ta_.start(); }
  core::App& app() { return ta_.app(); }
  fs::path data_root() { return designer::designer_data_root(app()); }

  JsonReply call(const std::string& method, const std::string& path, const std::string& body = "",
                 httplib::Headers headers = {}, const std::string& content_type = "application/json") {
    headers.emplace("Origin", "http://127.0.0.1:" + std::to_string(ta_.port()));
    auto c = ta_.client();
    auto send = [&]() {
      if (method == "GET") return c->Get(path, headers);
      if (method == "HEAD") return c->Head(path, headers);
      if (method == "DELETE") return c->Delete(path, headers, body, content_type);
      if (method == "PUT") return c->Put(path, headers, body, content_type);
      return c->Post(path, headers, body, content_type);
    };
    return to_reply(send());
  }

  // A new design with this document; its id.
  std::string create(const Json& doc = Json{{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}) {
    auto r = call("POST", "/api/designer/docs", Json{{"doc", doc}}.dump());
    EXPECT_EQ(r.status, 201) << r.raw;
    return r.body.is_object() ? r.body.value("id", "") : "";
  }

  // Serves a copy of the built front end whose editor page also runs `driver` after its own
  // scripts. The driver has $ (an element by id), waitFor(step, test, then), rowOf(tbody, first
  // cell) and done(text), which writes the text (or "failed at <step>") into the body's data-e2e.
  // Call before start().
  void drive_page(const std::string& driver);

  TestApp ta_;
  std::unique_ptr<TempDir> front_;
};

// A zlib stream of `raw`.
inline std::string zlib_of(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// Sends a request head on a raw connection, then (when `chunked_bytes` > 0) a chunked body of that
// many bytes from another thread, and reads until the server closes the connection or 30 s pass.
// Returns the status and the reply's body.
std::pair<int, std::string> raw_request(int port, const std::string& head, size_t chunked_bytes = 0);

// The page at `path` on the served App after headless Chromium ran its scripts for `budget_ms` of
// virtual time (chromium_path() of the shared helper tells whether it is there).
std::string page_dom(int port, const std::string& path, int budget_ms = 5000);

inline httplib::Headers device(const std::string& id) { return {{"X-Designer-Device", id}}; }

}  // namespace tollmark::test
