// The release key of a test, through the real program: with the control file's key the program
// takes an update that a stand-in of the maker's server on this PC signed with it (checks it,
// downloads it, starts its installer and ends for it); without the variable, or with a file that
// holds no key, updates are not configured, as in a build that carries no key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/test_release_key.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/release_key.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ports.hpp"
#include "util/digest.hpp"
#include "util/json.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// A maker's server of a release above every running version, whose installer notes its run.
struct MakerServer {
  explicit MakerServer(const TestKey& key, const fs::path& ran) {
    installer = "#!/bin/sh\necho ran >> '" + ran.string() + "'\n";
    const std::string manifest = Json{{"version", "99.0.0"},
                                      {"url", server.base() + "/dl/Tollmark-99.0.0-setup.exe"},
                                      {"sha256", util::sha256_hex(installer)},
                                      {"size", installer.size()},
                                      {"notes", "Fixes"}}
                                     .dump();
    server.on([envelope = key.envelope(manifest), body = installer](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/version.json") return res.set_content(envelope, "application/json");
      if (req.path == "/dl/Tollmark-99.0.0-setup.exe") return res.set_content(body, "application/octet-stream");
      res.status = 503;  // reports and pulses wait
    });
  }
  FakeHttpServer server;
  std::string installer;
};

struct Started {
  TempDir dir;
  std::unique_ptr<ServerProcess> server;
  int port = 0;
};

// The program on a fresh folder whose settings name the maker's server; `key_file` ("": none) is
// the control file the variable names.
void start(Started& s, const MakerServer& maker, const std::string& key_file) {
  write_setup_done_settings(s.dir.path());
  Json settings = Json::parse(read_text(s.dir.path() / "tollmark_config.json"));
  settings["update_url"] = maker.server.base();
  write_file(s.dir.path() / "tollmark_config.json", settings.dump());
  std::map<std::string, std::string> env;
  if (!key_file.empty()) env[app::TEST_RELEASE_KEY_ENV] = key_file;
  s.port = free_port_range(10);
  s.server = std::make_unique<ServerProcess>(s.dir.path(), std::vector<std::string>{"--port", std::to_string(s.port), "--no-browser"}, env);
  ASSERT_TRUE(s.server->wait_ready(s.port, 60)) << s.server->output();
}

Json json_of(const httplib::Result& r) { return r ? Json::parse(r->body, nullptr, false) : Json(); }

TEST(TestReleaseKey, AnUpdateSignedWithTheControlFilesKeyIsTakenAndApplied) {
  TestKey key;
  TempDir beside;
  const fs::path ran = beside.path() / "installer-ran";
  MakerServer maker(key, ran);
  const fs::path key_file = beside.path() / "release-key";
  std::ofstream(key_file) << key.public_b64 << "\n";
  Started s;
  start(s, maker, key_file.string());
  auto c = client(s.port);
  const Json checked = json_of(c->Get("/api/check-update"));
  EXPECT_EQ(checked.value("update_available", false), true) << checked.dump();
  const auto downloaded = c->Post("/api/update/download", "{}", "application/json");
  ASSERT_TRUE(downloaded);
  ASSERT_EQ(downloaded->status, 200) << downloaded->body;
  EXPECT_EQ(json_of(c->Get("/api/update/status")).value("staged", Json()).value("version", ""), "99.0.0");
  const auto applied = c->Post("/api/update/apply", R"({"force": true})", "application/json");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->status, 200) << applied->body;
  // The installer runs once and the program ends for it, as it does for the real one.
  EXPECT_TRUE(eventually([&] { return fs::exists(ran); }, 20));
  EXPECT_EQ(s.server->wait_exit(30), 0) << s.server->output();
  EXPECT_EQ(read_text(ran), "ran\n");
}

TEST(TestReleaseKey, WithoutAKeyUpdatesAreNotConfigured) {
  TestKey key;
  TempDir beside;
  MakerServer maker(key, beside.path() / "installer-ran");
  const fs::path empty = beside.path() / "empty-key";
  std::ofstream(empty) << "\n";
  for (const std::string& key_file : {std::string(), empty.string()}) {
    SCOPED_TRACE(key_file.empty() ? "no variable" : "a file of no key");
    Started s;
    start(s, maker, key_file);
    auto c = client(s.port);
    EXPECT_EQ(json_of(c->Get("/api/check-update")).value("code", ""), "update_not_configured");
    const auto downloaded = c->Post("/api/update/download", "{}", "application/json");
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->status, 502);
    EXPECT_EQ(maker.server.count("/dl/Tollmark-99.0.0-setup.exe"), 0u);
  }
}

}  // namespace
}  // namespace tollmark::test
