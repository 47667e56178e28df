// Who may look at the PC, through real sockets from a network of the test's own: a device of the
// LAN and a caller from outside with the remote-access code. The external remote-access name is set
// on this PC alone and a request addressed to it is an outside caller whatever its address; the
// folder pickers and probes and setup's own answers are this PC's; and a path a caller names is
// judged by its text before the App's file system is asked anything about it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/lan_tools.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/isolated_network.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"
#include "support/temp_dir.hpp"
#include "support/setup_done.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/languages.hpp"
#include "web/lan_access.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* DEVICE = "192.168.1.77";
constexpr const char* STRANGER = "203.0.113.9";
constexpr const char* HOME = "127.0.0.1";
constexpr const char* CALLERS_CODE = "c0de-c0de-c0de-c0de-c0de";
// The name every path a caller names in these tests holds.
constexpr const char* MARKER = "caller-named";

// The App's file system, counting every call whose path holds MARKER.
class NamedLooks : public platform::FileSystemWrapper {
 public:
  NamedLooks() : FileSystemWrapper(platform::local_file_system()) {}
  int count() const { return count_.load(); }

  std::error_code open_for_writing(const fs::path& p, platform::OpenFor how, int mode,
                                   std::unique_ptr<platform::WritableFile>& file) override {
    note(p);
    return FileSystemWrapper::open_for_writing(p, how, mode, file);
  }
  std::error_code make_folder(const fs::path& p) override {
    note(p);
    return FileSystemWrapper::make_folder(p);
  }
  std::error_code open_for_reading(const fs::path& p, std::unique_ptr<platform::ReadableFile>& file) override {
    note(p);
    return FileSystemWrapper::open_for_reading(p, file);
  }
  std::error_code status(const fs::path& p, platform::FileStatus& s) override {
    note(p);
    return FileSystemWrapper::status(p, s);
  }
  std::error_code link_status(const fs::path& p, platform::FileStatus& s) override {
    note(p);
    return FileSystemWrapper::link_status(p, s);
  }
  std::error_code list_folder(const fs::path& p, std::vector<platform::FolderEntry>& entries) override {
    note(p);
    return FileSystemWrapper::list_folder(p, entries);
  }
  // A link's resolution is a look too (on Windows, at a share the caller named).
  std::error_code real_path(const fs::path& p, fs::path& real) override {
    note(p);
    return FileSystemWrapper::real_path(p, real);
  }
  std::error_code free_space(const fs::path& p, platform::SpaceInfo& space) override {
    note(p);
    return FileSystemWrapper::free_space(p, space);
  }

 private:
  void note(const fs::path& p) {
    if (p.string().find(MARKER) != std::string::npos) ++count_;
  }
  std::atomic<int> count_{0};
};

struct Answer {
  int status = 0;
  Json json;
};

class WhoMayCall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create({DEVICE, STRANGER}, &why);
    if (!net_) GTEST_SKIP() << why;
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    fs::create_directories(art());
    t_.app().settings.update([&](Json& d) {
      d["remote_access_token"] = CALLERS_CODE;
      d["art_folders"] = Json::array({art().string()});
    });
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    ASSERT_EQ(t_.start_on(net_->listen_socket(PORT), PORT), PORT);
  }

  // A request from `from`; a stranger brings the code. `headers` are extra header lines.
  Answer call(const std::string& from, const std::string& method, std::string path, const Json& body = Json(),
              const std::string& headers = "") {
    if (from == STRANGER) path += std::string(path.find('?') == std::string::npos ? "?" : "&") + "ra=" + CALLERS_CODE;
    const std::string text = body.is_null() ? std::string() : body.dump();
    std::string request = request_text(method, path, PORT, text, headers);
    if (!headers.empty() && headers.rfind("Host:", 0) == 0) {
      // The test's own Host line replaces the usual one.
      const std::string usual = "Host: 127.0.0.1:" + std::to_string(PORT) + "\r\n";
      if (auto at = request.find(usual); at != std::string::npos) request.erase(at, usual.size());
    }
    RawReply r = exchange(net_->client_socket(from), PORT, request);
    Answer out{r.status, Json()};
    if (auto parsed = util::try_parse_json(r.body)) out.json = *parsed;
    return out;
  }

  Json stored() { return t_.app().settings.snapshot(); }
  fs::path art() const { return outside_.path() / "art"; }

  std::unique_ptr<IsolatedNetwork> net_;
  TempDir outside_;
  // Drive letters of Windows paths lie here (a drive C: of the tests' own), set before the App runs.
  ScopedEnv drives_{"QUARVEL_DRIVE_ROOT", (outside_.path() / "drives").string()};
  std::shared_ptr<NamedLooks> looks_ = std::make_shared<NamedLooks>();
  TestApp t_{looks_};
};

TEST_F(WhoMayCall, TheExternalNameIsSetOnThisPcAndCallsByItAreOutsideCalls) {
  const Json set{{"action", "set-external-url"}, {"url", "http://evil.example.com:5111"}};
  for (const char* from : {DEVICE, STRANGER}) {
    SCOPED_TRACE(from);
    const Answer refused = call(from, "POST", "/api/remote-access", set);
    EXPECT_EQ(refused.status, 403) << refused.json.dump();
    EXPECT_EQ(refused.json.value("code", ""), "set_on_this_pc");
    EXPECT_EQ(refused.json.value("key", ""), "remote_external_url");
    EXPECT_EQ(stored().value("remote_external_url", ""), "");
  }
  // The rotation stays open to the LAN.
  EXPECT_EQ(call(DEVICE, "POST", "/api/remote-access", Json{{"action", "rotate-token"}}).status, 200);
  t_.app().settings.set("remote_access_token", CALLERS_CODE);

  ASSERT_EQ(call(HOME, "POST", "/api/remote-access", set).status, 200);
  ASSERT_EQ(stored().value("remote_external_url", ""), "http://evil.example.com:5111");
  // What a page of that name sends from this PC's own browser: its Host and its Origin.
  const std::string by_name = "Host: evil.example.com:5111\r\nOrigin: http://evil.example.com:5111\r\n";
  const Json before = stored();
  const Answer folder = call(HOME, "PUT", "/api/settings", Json{{"scan_code_folder", (outside_.path() / "codes").string()}}, by_name);
  EXPECT_EQ(folder.status, 401) << folder.json.dump();
  const Answer card = call(HOME, "GET", "/api/remote-access", Json(), by_name);
  EXPECT_EQ(card.status, 401) << card.json.dump();
  EXPECT_EQ(card.json.dump().find(CALLERS_CODE), std::string::npos);
  EXPECT_EQ(call(HOME, "POST", "/api/browse-folders", Json{{"path", "/"}}, by_name).status, 401);
  // With the code it is an outside caller: still no folder of this PC.
  const Answer with_code = call(HOME, "PUT", std::string("/api/settings?ra=") + CALLERS_CODE,
                                Json{{"scan_code_folder", (outside_.path() / "codes").string()}}, by_name);
  EXPECT_EQ(with_code.status, 403) << with_code.json.dump();
  EXPECT_EQ(with_code.json.value("key", ""), "scan_code_folder");
  EXPECT_EQ(call(HOME, "POST", std::string("/api/browse-folders?ra=") + CALLERS_CODE, Json{{"path", "/"}}, by_name).json.value("code", ""),
            "this_pc_only");
  EXPECT_EQ(stored(), before);
  // Addressed as usual, this PC is itself.
  EXPECT_EQ(call(HOME, "POST", "/api/browse-folders", Json{{"path", outside_.path().string()}}).status, 200);
}

TEST_F(WhoMayCall, FolderPickersAndProbesAnswerThisPcAlone) {
  const std::string folder = art().string();
  const struct {
    const char* method;
    std::string path;
    Json body;
  } probes[] = {
      {"POST", "/api/browse-folders", Json{{"path", folder}}},
      {"POST", "/api/resolve-folder", Json{{"name", "art"}}},
      {"POST", "/api/check-folder", Json{{"path", folder}}},
      {"POST", "/api/wizard/folder-info", Json{{"path", folder}}},
      {"POST", "/api/wizard/check-onyx-folder", Json{{"path", folder}}},
      {"POST", "/api/wizard/import-candidate-check", Json{{"path", folder}}},
      {"GET", "/api/wizard/detect", Json()},
      // An older instance's port, an earlier install's uninstaller, a service of this PC.
      {"GET", "/api/wizard/peer-info", Json()},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(p.path);
    for (const char* from : {DEVICE, STRANGER}) {
      const Answer refused = call(from, p.method, p.path, p.body);
      EXPECT_EQ(refused.status, 403) << from << " " << refused.json.dump();
      EXPECT_EQ(refused.json.value("code", ""), "this_pc_only") << from;
      EXPECT_EQ(refused.json.value("exists", Json()), Json()) << from;
    }
    const Answer own = call(HOME, p.method, p.path, p.body);
    EXPECT_NE(own.status, 403) << own.json.dump();
  }
}

// A device may send a PDF of an art folder; of any other path it learns only that it is refused,
// whether the path is missing, no PDF or a PDF elsewhere on this PC.
TEST_F(WhoMayCall, ProcessFileRefusesEveryPathOutsideTheArtFoldersAlike) {
  write_file(outside_.path() / "elsewhere.pdf", "%PDF-1.4\n%%EOF\n");
  write_file(outside_.path() / "notes.txt", "text");
  Json first;
  for (const fs::path& p : {outside_.path() / "missing.pdf", outside_.path() / "notes.txt", outside_.path() / "elsewhere.pdf",
                            fs::path("/etc/hostname")}) {
    SCOPED_TRACE(p.string());
    const Answer a = call(DEVICE, "POST", "/api/process-file", Json{{"path", p.string()}, {"preset_id", "p1"}});
    EXPECT_EQ(a.status, 403) << a.json.dump();
    if (first.is_null()) first = a.json;
    EXPECT_EQ(a.json, first);
  }
  // Inside an art folder a missing file is told as such.
  EXPECT_EQ(call(DEVICE, "POST", "/api/process-file", Json{{"path", (art() / "gone.pdf").string()}}).status, 400);
}

TEST_F(WhoMayCall, SetupsAnswersAreGivenOnThisPc) {
  t_.app().settings.update([](Json& d) {
    d["onboarding_completed"] = true;
    d["usage_analytics"] = false;
    d["site_pulse"] = true;
  });
  const Json before = stored();
  const struct {
    const char* key;
    Json value;
  } answers[] = {{"onboarding_completed", false}, {"usage_analytics", true}, {"site_pulse", false}};
  for (const char* from : {DEVICE, STRANGER}) {
    for (const auto& a : answers) {
      SCOPED_TRACE(std::string(from) + " " + a.key);
      const Answer r = call(from, "PUT", "/api/settings", Json{{a.key, a.value}, {"alert_color", "#223344"}});
      EXPECT_EQ(r.status, 403) << r.json.dump();
      EXPECT_EQ(r.json.value("code", ""), "set_on_this_pc");
      EXPECT_EQ(r.json.value("key", ""), a.key);
      EXPECT_EQ(stored().value(a.key, Json()), before.value(a.key, Json()));
      EXPECT_EQ(stored().value("alert_color", ""), "#223344");  // the rest of the change is taken
    }
    for (const char* path : {"/api/legal/accept", "/api/wizard/finish"}) {
      SCOPED_TRACE(std::string(from) + " " + path);
      const Answer r = call(from, "POST", path, Json{{"eula_accepted", true}, {"usage_analytics", true}, {"site_pulse", false}});
      EXPECT_EQ(r.status, 403) << r.json.dump();
      EXPECT_EQ(r.json.value("code", ""), "this_pc_only");
    }
  }
  // The values as stored are no change.
  EXPECT_EQ(call(DEVICE, "PUT", "/api/settings", Json{{"onboarding_completed", true}, {"site_pulse", true}}).status, 200);
  Json after = stored();
  after.erase("alert_color");
  Json was = before;
  was.erase("alert_color");
  EXPECT_EQ(after, was);
  // This PC gives them.
  EXPECT_EQ(call(HOME, "PUT", "/api/settings", Json{{"usage_analytics", true}}).status, 200);
  EXPECT_TRUE(stored().value("usage_analytics", false));
}

// The wizard's "show the seed file" opens the file manager of this PC: it answers this PC alone, and
// a request by the external name (a tunnel on this PC) is an outside caller for it too.
TEST_F(WhoMayCall, TheFileManagerIsOpenedForThisPcAlone) {
  write_file(t_.app().paths.base_dir / "ZondICCFullSet.OQS", "OQS");
  TempDir tools;
  const fs::path tool = write_file(tools.path() / "explorer", "#!/bin/sh\necho run >> \"$(dirname \"$0\")/runs.txt\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  ScopedEnv tool_dir{"QUARVEL_TOOL_DIR", tools.path().string()};
  t_.app().settings.update([](Json& d) { d["remote_external_url"] = "http://shop.example.com:5111"; });
  const std::string by_name = "Host: shop.example.com:5111\r\n";
  // Every route that shows something in the file manager or opens a file on this PC.
  const std::vector<std::pair<std::string, Json>> routes = {{"/api/wizard/reveal-oqs", Json::object()},
                                                            {"/api/folders/reveal", Json{{"key", "onyx_root"}}},
                                                            {"/api/jobs/some-job/open-source", Json::object()},
                                                            {"/api/jobs/some-job/open-file", Json::object()},
                                                            {"/api/media/Mugs/reveal", Json{{"what", "printer_folder"}}}};
  for (const auto& [route, body] : routes)
    for (const auto& [from, headers] : {std::pair<const char*, std::string>{DEVICE, ""}, {STRANGER, ""}, {HOME, by_name}}) {
      SCOPED_TRACE(route + " from " + from + " " + headers);
      // The tunnel's caller brings the code as an outside caller does.
      const std::string path = headers.empty() ? route : route + "?ra=" + CALLERS_CODE;
      const Answer r = call(from, "POST", path, body, headers);
      EXPECT_EQ(r.status, 403) << r.json.dump();
      EXPECT_EQ(r.json.value("code", ""), "this_pc_only") << r.json.dump();
      EXPECT_FALSE(r.json.contains("path")) << r.json.dump();
    }
  EXPECT_FALSE(fs::exists(tools.path() / "runs.txt")) << "no caller but this PC opened the file manager";
  EXPECT_EQ(call(HOME, "POST", "/api/wizard/reveal-oqs", Json::object()).status, 200);
  ASSERT_TRUE(eventually([&] { return fs::exists(tools.path() / "runs.txt"); }, 10));
  EXPECT_EQ(read_text(tools.path() / "runs.txt"), "run\n") << "the file manager was opened once, for this PC";
}

// This PC's drive as a share by any of its names is this PC's drive, and the folder rule judges the
// folder it is: with the program folder on drive C:, no spelling of it is taken for an art folder.
TEST_F(WhoMayCall, ThisPcsDriveByAnyOfItsNamesIsJudgedAsThatDrive) {
  const fs::path program = t_.base_dir();
  fs::create_directories(outside_.path() / "drives");
  fs::create_directory_symlink(program.parent_path(), outside_.path() / "drives" / "C");
  const std::string inside = "\\C$\\" + program.filename().string() + "\\static";
  std::vector<std::string> hosts = {"localhost.", "LocalHost..", "127.1", "2130706433", "[::1]"};
  if (const std::string name = platform::host_name(); !name.empty()) hosts.push_back(name + ".");
  for (const auto& a : platform::adapter_addresses())
    hosts.push_back(a.ip.find(':') == std::string::npos ? a.ip : util::replace_all(a.ip, ":", "-") + ".ipv6-literal.net");
  const Json before = stored().value("art_folders", Json::array());
  const Answer plain = call(HOME, "POST", "/api/art-folders", Json{{"path", (program / "static").string()}});
  ASSERT_EQ(plain.status, 400) << plain.json.dump();
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    const Answer a = call(HOME, "POST", "/api/art-folders", Json{{"path", "\\\\" + host + inside}});
    EXPECT_EQ(a.status, 400) << a.json.dump();
    EXPECT_EQ(a.json.value("error", ""), plain.json.value("error", ""));
  }
  EXPECT_EQ(stored().value("art_folders", Json::array()), before);
}

// The program's folders are what this PC chose, now: a link in the RIP folder to a folder outside
// it, and the hot folder of a preset of an earlier RIP folder, are no hot folders and own nothing a
// device may read; one bad entry is left out and named, the rest of the scan is stored.
TEST_F(WhoMayCall, TheRipFolderOwnsWhatLiesInItNow) {
  const fs::path rip = outside_.path() / "rip";
  const fs::path secret = outside_.path() / "secret";
  fs::create_directories(rip / "Gloss_998x750");
  fs::create_directories(secret);
  write_file(secret / "x.isi", "not ripped");
  fs::create_directory_symlink(secret, rip / "Link_998x750");
  fs::create_directory_symlink("/", rip / "Root_998x750");
  fs::create_directories(rip / "Bad\x01_998x750");
  set_as_stored(t_.app(), "onyx_root", rip.string());
  LogCapture log;
  rip::rescan_presets(t_.app(), rip.string());
  std::vector<std::string> folders;
  const Json scanned = stored()["presets"];
  for (const auto& p : scanned) folders.push_back(p.value("folder", ""));
  EXPECT_NE(std::find(folders.begin(), folders.end(), (rip / "Gloss_998x750").string()), folders.end())
      << stored()["presets"].dump();
  for (const char* refused : {"Link_998x750", "Root_998x750", "Bad\x01_998x750"}) {
    SCOPED_TRACE(log::escape_controls(refused));
    EXPECT_EQ(std::find(folders.begin(), folders.end(), (rip / refused).string()), folders.end());
    EXPECT_TRUE(log.contains("the entry '" + log::escape_controls(refused) + "' of the RIP folder left out")) << log.text();
  }
  // A new good preset folder is picked up by the next scan.
  fs::create_directories(rip / "Matte_998x750");
  rip::rescan_presets(t_.app(), rip.string());
  EXPECT_NE(stored()["presets"].dump().find("Matte_998x750"), std::string::npos);
  EXPECT_EQ(call(DEVICE, "POST", "/api/parse-isi", Json{{"path", (secret / "x.isi").string()}}).status, 403);

  // A deleted preset owns its folder no more.
  write_file(rip / "Matte_998x750" / "job.isi", "not ripped");
  const Json matte_read{{"path", (rip / "Matte_998x750" / "job.isi").string()}};
  EXPECT_NE(call(DEVICE, "POST", "/api/parse-isi", matte_read).status, 403);
  std::string matte;
  const Json listed = stored()["presets"];
  for (const auto& p : listed)
    if (p.value("folder", "") == (rip / "Matte_998x750").string()) matte = p.value("id", "");
  ASSERT_FALSE(matte.empty()) << listed.dump();
  ASSERT_EQ(call(HOME, "DELETE", "/api/presets/" + matte).status, 200);
  EXPECT_EQ(call(DEVICE, "POST", "/api/parse-isi", matte_read).status, 403);

  // The RIP folder moves: the presets of the old one are missing and own nothing.
  const fs::path moved = outside_.path() / "rip2";
  fs::create_directories(moved / "Satin_998x750");
  write_file(rip / "Gloss_998x750" / "job.isi", "not ripped");
  EXPECT_NE(call(DEVICE, "POST", "/api/parse-isi", Json{{"path", (rip / "Gloss_998x750" / "job.isi").string()}}).status, 403);
  ASSERT_EQ(call(HOME, "POST", "/api/scan", Json{{"path", moved.string()}}).status, 200);
  const Json rescanned = stored()["presets"];
  for (const auto& p : rescanned) {
    if (p.value("folder", "").rfind(rip.string() + "/", 0) == 0) {
      EXPECT_TRUE(p.value("missing", false)) << p.dump();
    }
  }
  EXPECT_EQ(call(DEVICE, "POST", "/api/parse-isi", Json{{"path", (rip / "Gloss_998x750" / "job.isi").string()}}).status, 403);
}

// Every route that reads a path a caller names judges it before the App's file system is asked
// anything of it: none of these refused requests makes one call that names it (on Windows a look at
// a share is a connection to the host the caller chose).
TEST_F(WhoMayCall, APathFromACallerIsJudgedBeforeAnythingOfItIsLookedAt) {
  const std::string share = std::string("\\\\10.66.0.9\\") + MARKER + "\\art.pdf";
  const std::string local = (outside_.path() / MARKER / "art.pdf").string();
  write_file(local, "%PDF-1.4\n%%EOF\n");
  for (const std::string& named : {share, local}) {
    const std::string q = core::url_encode(named);
    const std::string folder = named.substr(0, named.find_last_of("\\/"));
    const struct {
      const char* method;
      std::string path;
      Json body;
    } reads[] = {
        {"POST", "/api/browse-folders", Json{{"path", folder}}},
        {"POST", "/api/resolve-folder", Json{{"name", MARKER}}},
        {"POST", "/api/check-folder", Json{{"path", folder}}},
        {"POST", "/api/wizard/folder-info", Json{{"path", folder}}},
        {"POST", "/api/wizard/check-onyx-folder", Json{{"path", folder}}},
        {"POST", "/api/wizard/import-candidate-check", Json{{"path", folder}}},
        {"POST", "/api/process-file", Json{{"path", named}, {"preset_id", "p1"}}},
        {"POST", "/api/parse-isi", Json{{"path", named}}},
        {"GET", "/api/art-preview?path=" + q, Json()},
        {"GET", "/api/preview?path=" + q, Json()},
        {"GET", "/api/preview/detail?path=" + q, Json()},
        {"GET", "/api/preview/seam?path=" + q, Json()},
        {"GET", "/api/preview/info?path=" + q, Json()},
        {"GET", "/api/preview/press?path=" + q, Json()},
        {"POST", "/api/preview/channel-check", Json{{"paths", Json::array({named})}}},
    };
    for (const auto& r : reads) {
      for (const char* from : {DEVICE, STRANGER}) {
        SCOPED_TRACE(std::string(from) + " " + r.method + " " + r.path + " " + named);
        const int looks = looks_->count();
        const Answer a = call(from, r.method, r.path, r.body);
        if (r.body.contains("paths")) {
          EXPECT_EQ(a.json.value("unknown", Json()), Json::array({named}));  // told per path
        } else {
          EXPECT_GE(a.status, 400) << a.json.dump();
        }
        EXPECT_EQ(looks_->count(), looks);
      }
    }
  }
}

}  // namespace
}  // namespace tollmark::test
