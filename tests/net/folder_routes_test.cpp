/*
 * Exercises the folder routes over HTTP against a running TestApp, and the text report by direct
 * calls. A test first lays out folders, environment variables or fake command line tools, then
 * writes the settings, calls finish_setup and starts the app, and finally posts JSON and compares
 * status and body. The outside world is replaced at its edges: shell scripts in QUARVEL_TOOL_DIR
 * act as the network tools, directory trees act as drives and shares, and hooks or injected faults
 * act as slow or failing work. Results noted in the app's FolderProbe and the stored folder test
 * are what the state and report texts are built from.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/app.hpp"
#include "core/i18n.hpp"
#include "core/request_body.hpp"
#include "net/folder_check.hpp"
#include "net/folder_probe.hpp"
#include "net/folder_report.hpp"
#include "net/net_hooks.hpp"
#include "net/publish.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"

namespace tollmark::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a route answered. A status of 0 means that no answer came at all; a body that is not JSON
// becomes a discarded value instead of throwing, so the status can still be checked.
struct Reply {
  int status = 0;
  Json body;
};

// Sends the body as application/json. A test of another content type has to use the client
// directly.
Reply post(test::TestApp& t, const std::string& path, const Json& body) {
  auto res = t.client()->Post(path, body.dump(), "application/json");
  if (!res) return {};
  return {res->status, Json::parse(res->body, nullptr, false)};
}

Reply get(test::TestApp& t, const std::string& path) {
  auto res = t.client()->Get(path);
  if (!res) return {};
  return {res->status, Json::parse(res->body, nullptr, false)};
}

// The folder routes answer only once setup is done (the RIP folder is set).
void finish_setup(test::TestApp& t) {
  // Fills the setting only when it is empty, so a test that chose its own RIP folder keeps it.
  if (t.app().settings.get("onyx_root", "").get<std::string>().empty()) t.app().settings.set("onyx_root", "C:\\Onyx");
}

// Puts a shell script under the tool's name into a folder that QUARVEL_TOOL_DIR names. The owner's
// execute permission is needed, or the program could not start it.
void write_tool(const fs::path& dir, const std::string& name, const std::string& script) {
  auto p = test::write_file(dir / name, "#!/bin/sh\n" + script);
  fs::permissions(p, fs::perms::owner_all);
}

// A temporary copy that a process of this PC left in a printer folder when its end cut the copy
// (a kill, a stop while the share hung) is swept at the next look into the folder, young as it
// is; a young one of another PC, or of a process of this PC that still runs, stays for its hour.
TEST(FolderRoutes, ACheckSweepsTheTemporaryCopyOfAnEndedProcessOfThisPcAtOnce) {
  test::TestApp t;
  test::TempDir dir;
  auto& app = t.app();
  finish_setup(t);
  const fs::path printer = dir.path() / "Mugs";
  fs::create_directories(printer);
  app.settings.set("media_printer_folders", Json{{"Mugs", printer.string()}});
  // A real process id that has ended is needed, so a child is made for it. It leaves with _exit,
  // which runs none of the exit handlers and buffer flushes it inherited from the test.
  const pid_t ended = ::fork();
  if (ended == 0) _exit(0);
  // Stops here if the fork failed, since waitpid on -1 would wait for any child. The wait then
  // reaps the child: until that is done its id still names a process, and its copy could pass for
  // one in use.
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const fs::path left = printer / temporary_copy_name("Mug_A.isi", ended);
  const fs::path running = printer / temporary_copy_name("Mug_B.isi", ::getpid());
  const fs::path other_pc = printer / "Mug_C.isi.0a1b2c3d.qvtmp";
  // All three are written just now, so age cannot tell them apart and the name alone has to
  // decide.
  for (const auto& p : {left, running, other_pc}) test::write_file(p, "part of a copy");
  t.start();
  ASSERT_EQ(post(t, "/api/folders/check", Json{{"key", "media:Mugs"}}).status, 200);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other_pc));
}

TEST(FolderRoutes, StateListsEveryConfiguredFolder) {
  test::TestApp t;
  test::TempDir dir;
  auto& app = t.app();
  app.settings.set("onyx_root", dir.path().string());
  app.settings.set("isi_output_folder", "\\\\RIP\\Out");
  app.settings.set("media_printer_folders", Json{{"Mugs", ""}});
  finish_setup(t);
  t.start();
  auto r = get(t, "/api/folders/state");
  ASSERT_EQ(r.status, 200);
  auto folders = r.body["folders"];
  // The test filled in three of these four; a folder without a path still has its row.
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0]["id"], "onyx_root");
  // The local folder has an answer although the test never probed it, unlike the share below.
  EXPECT_EQ(folders[0]["reachable"], true);
  EXPECT_GT(folders[0]["checked_at"].get<double>(), 0);
  EXPECT_EQ(folders[1]["id"], "isi_output");
  EXPECT_TRUE(folders[1]["reachable"].is_null());  // never probed: nothing probed for the request
  EXPECT_EQ(folders[1]["message"], "");
  EXPECT_EQ(folders[1]["watcher"], "off");
  EXPECT_EQ(folders[3]["id"], "media:Mugs");
  // A printer without a folder is false, not null: null is kept for a folder whose state is not
  // known yet. Its checked_at of 0 says that no look was taken.
  EXPECT_EQ(folders[3]["reachable"], false);
  EXPECT_EQ(folders[3]["checked_at"], 0.0);
  EXPECT_EQ(folders[3]["waiting"], 0);
  EXPECT_EQ(r.body["publish"]["waiting"], 0);

  // Recorded straight into the probe the route reads, so the answer changes without any network
  // call.
  app.service<FolderProbe>()->note_failure("\\\\RIP\\Out", "host_not_found", "gone");
  r = get(t, "/api/folders/state");
  EXPECT_EQ(r.body["folders"][1]["reachable"], false);
  EXPECT_EQ(r.body["folders"][1]["message"], "Cannot reach \\\\RIP\\Out. The PC may be off, or the name may be wrong.");
}

TEST(FolderRoutes, FolderTestIsStoredForTheReport) {
  test::TestApp t;
  test::TempDir dir;
  t.app().settings.set("isi_output_folder", dir.path().string());
  finish_setup(t);
  t.start();
  EXPECT_EQ(post(t, "/api/folders/check", Json{{"key", "nope"}}).status, 400);
  auto r = post(t, "/api/folders/check", Json{{"key", "isi_output"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_FALSE(r.body.contains("name"));
  auto d = get(t, "/api/folders/diagnostics");
  // The report repeats the test just run, so the check has to come before this request.
  std::string text = d.body["text"];
  EXPECT_NE(text.find("Last folder test: ISI output folder, "), std::string::npos);
  EXPECT_NE(text.find("  replace ok "), std::string::npos);
  // The run of spaces is part of the expectation: the columns are padded, and a change of a
  // column's width has to be made here too.
  EXPECT_NE(text.find("ISI output folder    " + dir.path().string() + "  on this PC     reachable\n"), std::string::npos);
  EXPECT_NE(text.find("on this PC     reachable"), std::string::npos);
}

// A folder that can be reached but whose listing the disk refuses fails the test at its listing,
// saying so, and nothing is written into it.
TEST(FolderRoutes, FolderTestFailsAtAListingTheDiskRefuses) {
  test::TestApp t;
  test::TempDir dir;
  test::write_file(dir / "a.isi", "x");
  t.app().settings.set("isi_output_folder", dir.path().string());
  finish_setup(t);
  t.start();
  // Set after a.isi is written and the app is up. Only listings fail, so the reach step still
  // passes and the failure belongs to the list step.
  t.faults().fail_listings_under(dir.path(), EACCES);
  auto r = post(t, "/api/folders/check", Json{{"key", "isi_output"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["ok"], false);
  // Ends the test before the indexes below could run past a shorter list.
  ASSERT_GE(r.body["steps"].size(), 2u) << r.body.dump();
  EXPECT_EQ(r.body["steps"][0]["key"], "reach");
  EXPECT_EQ(r.body["steps"][0]["ok"], true);
  EXPECT_EQ(r.body["steps"][1]["key"], "list");
  EXPECT_EQ(r.body["steps"][1]["ok"], false);
  EXPECT_EQ(r.body["steps"][1]["code"], "access_denied") << r.body.dump();
  for (const auto& s : r.body["steps"]) EXPECT_NE(s["key"], "write") << r.body.dump();
}

TEST(FolderRoutes, IndexRunsOneAtATime) {
  test::TestApp t;
  test::TempDir dir;
  auto& app = t.app();
  app.settings.set("scan_code_folder", dir.path().string());
  app.settings.set("media_printer_folders", Json{{"Mugs", dir.path().string()}, {"Cups", ""}});
  // Holds the replaced index run open, so that the requests in between surely meet a run in
  // progress.
  std::atomic<bool> release{false};
  finish_setup(t);
  t.start();
  // Installed after start: starting registers the real index run, which this test replaces.
  app.service<NetHooks>()->set(&NetHooks::index_printer_folder,
                               std::function<Json(const Json&, const std::function<void(int, int)>&)>(
                                   [&](const Json& folder, const std::function<void(int, int)>& progress) {
                                     progress(1, 2);
                                     while (!release) std::this_thread::sleep_for(5ms);
                                     // Starts from the empty result so that the fields of a
                                     // finished run are there, then marks it as a success for the
                                     // status route to show under last.
                                     Json r = empty_folder_index_result(folder, "");
                                     r["ok"] = true;
                                     return r;
                                   }));
  // The first key is a configured folder but no printer's, the second a printer without a folder;
  // neither starts a run, as the status after them shows.
  EXPECT_EQ(post(t, "/api/folders/index", Json{{"key", "scan_codes"}}).status, 400);
  EXPECT_EQ(post(t, "/api/folders/index", Json{{"key", "media:Cups"}}).status, 400);
  auto status = get(t, "/api/folders/index/status");
  EXPECT_TRUE(status.body["running"].is_null());
  EXPECT_TRUE(status.body["last"].is_null());
  auto first = post(t, "/api/folders/index", Json{{"key", "media:Mugs"}});
  // 202 comes back while the run still waits on release, which proves that the request does not
  // wait for the run.
  ASSERT_EQ(first.status, 202);
  EXPECT_EQ(first.body["running"]["folder_id"], "media:Mugs");
  auto busy = post(t, "/api/folders/index", Json{{"key", "media:Mugs"}});
  // The second start is refused and told which run is in the way; it is not queued.
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body["running"]["folder_id"], "media:Mugs");
  release = true;
  // The run ends on its own time after the release, so the status is polled: up to 200 rounds of 5
  // ms, about a second.
  for (int i = 0; i < 200; ++i) {
    status = get(t, "/api/folders/index/status");
    if (status.body["running"].is_null()) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(status.body["running"].is_null());
  EXPECT_EQ(status.body["last"]["ok"], true);
  // A finished run frees the place for the next. release is still true, so this one does not wait.
  EXPECT_EQ(post(t, "/api/folders/index", Json{{"key", "media:Mugs"}}).status, 202);
}

TEST(FolderRoutes, SignInThroughTheNetTool) {
  test::TempDir tools;
  test::ScopedEnv env("QUARVEL_TOOL_DIR", tools.path().string());
  // The fake net command records its arguments and standard input, then answers as the test says.
  write_tool(tools.path(), "net",
             "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\ncat > \"$(dirname \"$0\")/stdin.txt\"\n"
             "cat \"$(dirname \"$0\")/answer.txt\"\nexit $(cat \"$(dirname \"$0\")/exit.txt\")\n");
  // The script reads its answer and exit code from files at each call, so the test changes them
  // between requests without writing a new script.
  test::write_file(tools / "answer.txt", "System error 1326 has occurred.\n\nThe user name or password is incorrect.\n");
  test::write_file(tools / "exit.txt", "2");
  test::TestApp t;
  t.app().settings.set("media_printer_folders", Json{{"Mugs", "\\\\PC2\\Parts\\Mugs"}});
  // The 5 is no path and must not upset the list of known hosts. \\RIP-PC is known through this
  // setting alone, and is asked for below in small letters.
  t.app().settings.set("art_folders", Json::array({"\\\\RIP-PC\\Art", 5}));
  finish_setup(t);
  t.start();
  struct Case {
    const char* name;
    Json body;
    int status;
    std::string code;
  };
  // The first three are refused before they count as attempts: the one without a password names
  // pc2 as well, yet the count further down starts with the refused sign-in.
  std::vector<Case> cases = {
      {"bare name", {{"host", "PC2"}, {"user", "u"}, {"password", "p"}}, 400, "unknown"},
      {"unknown host", {{"host", "\\\\OTHER"}, {"user", "u"}, {"password", "p"}}, 400, "unknown_host"},
      {"no password", {{"host", "\\\\pc2"}, {"user", "u"}, {"password", ""}}, 400, "unknown"},
      {"refused", {{"host", "//PC2/other"}, {"user", " op "}, {"password", " secret "}}, 200, "sign_in_refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(t, "/api/folders/connect", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["ok"], false);
    EXPECT_EQ(r.body["code"], c.code);
    // A refusal is an error answer as every other route's: its sentence under "error" too.
    EXPECT_TRUE(r.body.contains("error") && r.body["error"] == r.body["message"]) << r.body.dump();
  }
  // The user name is trimmed, the password is not, as its blanks may belong to it. It goes through
  // standard input, with the star in its place, so it never shows among the arguments.
  EXPECT_EQ(test::read_text(tools / "args.txt"), "use\n//PC2/other\n/user:op\n*\n/persistent:yes\n");
  EXPECT_EQ(test::read_text(tools / "stdin.txt"), " secret \r\n");
  // This text has no error number to go by, so the code is unknown and the message is the general
  // one, with the host as it was typed.
  test::write_file(tools / "answer.txt", "Der Befehl wurde nicht ausgefuehrt.\n");
  auto r = post(t, "/api/folders/connect", Json{{"host", "\\\\rip-pc"}, {"user", "u"}, {"password", "p"}});
  EXPECT_EQ(r.body["code"], "unknown");
  EXPECT_EQ(r.body["message"], "Could not reach \\\\rip-pc.");
  // answer.txt still holds the failure text: success is decided by the exit code.
  test::write_file(tools / "exit.txt", "0");
  r = post(t, "/api/folders/connect", Json{{"host", "\\\\PC2\\Parts"}, {"user", "u"}, {"password", "p"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"ok", true}}));
  // Two attempts for pc2 so far; three more pass, the sixth within the minute is refused.
  EXPECT_EQ(post(t, "/api/folders/connect", Json{{"host", "\\\\PC2"}, {"user", "u"}, {"password", "p"}}).status, 200);
  EXPECT_EQ(post(t, "/api/folders/connect", Json{{"host", "\\\\PC2"}, {"user", "u"}, {"password", "p"}}).status, 200);
  EXPECT_EQ(post(t, "/api/folders/connect", Json{{"host", "\\\\PC2"}, {"user", "u"}, {"password", "p"}}).status, 200);
  auto limited = post(t, "/api/folders/connect", Json{{"host", "\\\\PC2"}, {"user", "u"}, {"password", "p"}});
  // Counted for pc2 in whatever spelling: //PC2/other, \\PC2\Parts and three times \\PC2 make
  // five. The attempt on rip-pc is not among them.
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["code"], "rate_limited");
  EXPECT_EQ(limited.body["error"], limited.body["message"]);
  // The minute is this machine's time gone by: a clock set forward lets no sixth attempt through.
  util::shift_clock_for_tests(120);
  const auto after_jump = post(t, "/api/folders/connect", Json{{"host", "\\\\PC2"}, {"user", "u"}, {"password", "p"}});
  // Put back before the check, so that the rest of the test runs on the true time.
  util::shift_clock_for_tests(0);
  EXPECT_EQ(after_jump.status, 429) << after_jump.body.dump();
  // The password was sent above as " secret ", and neither the request nor the tool's failure may
  // carry it into the log.
  std::string log_text = test::read_text(t.base_dir() / "tollmark.log");
  EXPECT_EQ(log_text.find("secret"), std::string::npos);
}

TEST(FolderRoutes, CheckFolderExistence) {
  test::TestApp t;
  test::TempDir dir;
  auto file = test::write_file(dir / "a.pdf", "x");
  finish_setup(t);
  t.start();
  // A path of blanks is answered as not existing and without a path; the others return the path
  // trimmed. A file does not count as a folder.
  EXPECT_EQ(post(t, "/api/check-folder", Json{{"path", "  "}}).body, Json({{"exists", false}}));
  EXPECT_EQ(post(t, "/api/check-folder", Json{{"path", file.string()}}).body, Json({{"exists", false}, {"path", file.string()}}));
  EXPECT_EQ(post(t, "/api/check-folder", Json{{"path", " " + dir.path().string() + " "}}).body,
            Json({{"exists", true}, {"path", dir.path().string()}}));
  auto res = t.client()->Post("/api/check-folder", "{\"path\": \"x\"}", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 415);
  // A path past the longest is refused naming the field and the bound, never looked at or echoed.
  const auto long_path = post(t, "/api/check-folder", Json{{"path", std::string(core::PATH_TEXT_MAX_BYTES + 1, 'x')}});
  // One byte over the bound is the smallest path to be refused.
  EXPECT_EQ(long_path.status, 413);
  EXPECT_EQ(long_path.body.value("field", ""), "path");
  EXPECT_EQ(long_path.body.value("max", Json()), Json(core::PATH_TEXT_MAX_BYTES));
  EXPECT_FALSE(long_path.body.contains("path"));
}

// A path or name that is not text, or a body that is no object, is the caller's fault: 400 naming it.
TEST(FolderRoutes, WronglyTypedBodiesAnswer400) {
  test::TestApp t;
  finish_setup(t);
  t.start();
  // Builds the expected sentence from the app's own text table, so a change of wording does not
  // break the test while a wrong key or field does.
  auto text = [&](const char* key, const Json& values) { return core::fill(t.app().i18n.t(key, "en"), values); };
  const std::pair<const char*, const char*> routes[] = {
      {"/api/check-folder", "path"}, {"/api/browse-folders", "path"}, {"/api/resolve-folder", "name"}};
  for (const auto& [route, field] : routes) {
    // null stands among the wrong types: a field that is present but null is refused like a
    // number.
    for (const Json& value : {Json(5), Json(nullptr), Json::array({"/"}), Json::object(), Json(true)}) {
      SCOPED_TRACE(std::string(route) + " " + value.dump());
      auto r = post(t, route, Json{{field, value}});
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body.value("error", ""), text("err_invalid_field", Json{{"field", field}}));
      EXPECT_EQ(r.body.value("field", ""), field);
    }
    // A body that is an array has no fields at all, so the error is about the body and names none.
    auto r = post(t, route, Json::array({"/"}));
    EXPECT_EQ(r.status, 400) << route;
    EXPECT_EQ(r.body.value("error", ""), text("err_request_body_not_object", Json::object())) << route;
  }
}

TEST(FolderRoutes, BrowseDrivesSharesAndFolders) {
  test::TempDir root;
  for (const char* d : {"drives/C", "drives/D", "drives/Z", "unc/PC-02/Art/Jobs", "unc/PC-02/Parts"}) fs::create_directories(root / d);
  test::ScopedEnv drives("QUARVEL_DRIVE_ROOT", (root / "drives").string());
  test::ScopedEnv unc("QUARVEL_UNC_ROOT", (root / "unc").string());
  auto c = root / "drives/C/Art";
  // Of these, just A and b may be listed. The dotted folder, the two system folders, the text file
  // and the link to A are left out.
  for (const char* d : {"b", "A", ".git", "$Recycle.Bin", "System Volume Information"}) fs::create_directories(c / d);
  test::write_file(c / "c.txt", "x");
  fs::create_directory_symlink(c / "A", c / "Link");
  test::TestApp t;
  finish_setup(t);
  t.start();
  EXPECT_EQ(post(t, "/api/browse-folders", Json{{"path", "Network"}}).body["is_network_hint"], true);
  auto d = post(t, "/api/browse-folders", Json{{"path", "DRIVES"}});
  EXPECT_EQ(d.body["dirs"], Json::array({"C:\\", "D:\\", "Z:\\"}));
  EXPECT_EQ(post(t, "/api/browse-folders", Json{{"path", "\\\\"}}).body["is_drives"], true);
  // Forward and doubled slashes are accepted, and the answer gives the path in its one Windows
  // spelling.
  auto listing = post(t, "/api/browse-folders", Json{{"path", "C:/Art//"}});
  ASSERT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body["path"], "C:\\Art");
  EXPECT_EQ(listing.body["dirs"], Json::array({"A", "b"}));
  auto missing = post(t, "/api/browse-folders", Json{{"path", "C:/Art//New/"}});
  EXPECT_EQ(missing.status, 400);
  // No placeholder in the bare key.
  EXPECT_EQ(missing.body, Json({{"error", "err_path_does_not_exist"}, {"code", "path_does_not_exist"}}));
  auto shares = post(t, "/api/browse-folders", Json{{"path", "//PC-02/"}});
  EXPECT_EQ(shares.body["path"], "\\\\PC-02");
  EXPECT_EQ(shares.body["is_host"], true);
  auto names = shares.body["dirs"].get<std::vector<std::string>>();
  // The order of the shares is not promised, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Art", "Parts"}));
  // A bare host that is missing gives host_not_found with a full sentence. A path below a host
  // uses other codes: not_found when the PC answers but lacks the share, unreachable when the PC
  // itself is missing, as the requests below show.
  auto no_pc = post(t, "/api/browse-folders", Json{{"path", "\\\\PC-99"}});
  EXPECT_EQ(no_pc.status, 400);
  EXPECT_EQ(no_pc.body["code"], "host_not_found");
  EXPECT_EQ(no_pc.body["error"], "Cannot reach \\\\PC-99. The PC may be off, or the name may be wrong.");
  auto share_folder = post(t, "/api/browse-folders", Json{{"path", "\\\\PC-02\\Art"}});
  EXPECT_EQ(share_folder.body["dirs"], Json::array({"Jobs"}));
  auto no_share = post(t, "/api/browse-folders", Json{{"path", "\\\\PC-02\\Gone"}});
  EXPECT_EQ(no_share.body["code"], "not_found");
  auto gone_pc = post(t, "/api/browse-folders", Json{{"path", "\\\\PC-99\\Art"}});
  EXPECT_EQ(gone_pc.body["code"], "unreachable");
  EXPECT_EQ(gone_pc.body["host"], "\\\\PC-99\\Art");
}

TEST(FolderRoutes, ShareEnumerationFilterAndPaging) {
  test::TempDir tools;
  test::ScopedEnv env("QUARVEL_TOOL_DIR", tools.path().string());
  // The second argument is where to resume. At 0 the tool prints the first page, with status 234
  // and a resume value, which makes the caller ask again; the next call prints the last page.
  // ADMIN$ and print$ have type 0 just as Art does, so the type alone cannot drop them and the
  // name has to. Laser, of type 1, and the row without a name go as well.
  write_tool(tools.path(), "netshareenum",
             "if [ \"$2\" = 0 ]; then printf 'status 234\\nArt\\t0\\nC$\\t2147483648\\nADMIN$\\t0\\nprint$\\t0\\nIPC$\\t3\\n"
             "Laser\\t1\\n\\t0\\nresume 7\\n'; else printf \"status $(cat \"$(dirname \"$0\")/second.txt\")\\nTemp\\t1073741824\\n\"; fi\n");
  test::write_file(tools / "second.txt", "0");
  test::TestApp t;
  finish_setup(t);
  t.start();
  auto r = post(t, "/api/browse-folders", Json{{"path", "\\\\PC-02"}});
  EXPECT_EQ(r.body["dirs"], Json::array({"Art", "Temp"}));
  // Now the second page fails after the first gave Art. The whole listing fails with it, and no
  // half list is shown.
  test::write_file(tools / "second.txt", "53");
  r = post(t, "/api/browse-folders", Json{{"path", "\\\\PC-02"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["code"], "host_not_found");
  test::write_file(tools / "second.txt", "2114");
  EXPECT_EQ(post(t, "/api/browse-folders", Json{{"path", "\\\\PC-02"}}).body["code"], "host_not_found");
  test::write_file(tools / "second.txt", "1326");
  EXPECT_EQ(post(t, "/api/browse-folders", Json{{"path", "\\\\PC-02"}}).body["code"], "sign_in_refused");
  // A status without a code of its own ends as unknown.
  test::write_file(tools / "second.txt", "1234");
  EXPECT_EQ(post(t, "/api/browse-folders", Json{{"path", "\\\\PC-02"}}).body["code"], "unknown");
}

TEST(FolderRoutes, ResolveFolderByName) {
  test::TempDir home;
  test::ScopedEnv profile("USERPROFILE", home.path().string());
  // This folder is never created: a place to search that does not exist must be passed over.
  test::ScopedEnv pub("PUBLIC", (home / "Public").string());
  fs::create_directories(home / "Desktop/Art");
  fs::create_directories(home / "Documents/Clients/2024/Deep");
  // Deep lies three levels below Documents and is found; TooDeep lies four below and is not.
  fs::create_directories(home / "Documents/A/B/C/TooDeep");
  test::TempDir art;
  fs::create_directories(art / "Art");
  test::TestApp t;
  // Desktop is searched both as part of the profile and as an art folder, so its Art is met twice
  // and must be listed once.
  t.app().settings.set("art_folders", Json::array({art.path().string(), (home / "Desktop").string()}));
  finish_setup(t);
  t.start();
  EXPECT_EQ(post(t, "/api/resolve-folder", Json{{"name", "  "}}).status, 400);
  auto both = post(t, "/api/resolve-folder", Json{{"name", "Art"}});
  EXPECT_EQ(both.body["path"], (home / "Desktop/Art").string());
  // The profile's folder comes first although the setting names the other one first, and path is
  // the first of the alternatives.
  EXPECT_EQ(both.body["alternatives"], Json::array({(home / "Desktop/Art").string(), (art / "Art").string()}));
  auto deep = post(t, "/api/resolve-folder", Json{{"name", "Deep"}});
  // Compared as a whole: a single match has no alternatives field.
  EXPECT_EQ(deep.body, Json({{"found", true}, {"path", (home / "Documents/Clients/2024/Deep").string()}}));
  EXPECT_EQ(post(t, "/api/resolve-folder", Json{{"name", "TooDeep"}}).body["found"], false);
  // A full path is looked up as it is, not searched for by name, and loses its trailing separator.
  auto abs = post(t, "/api/resolve-folder", Json{{"name", (home / "Documents/").string()}});
  EXPECT_EQ(abs.body["path"], (home / "Documents").string());
  auto none = post(t, "/api/resolve-folder", Json{{"name", "/no/such/folder"}});
  EXPECT_EQ(none.body, Json({{"found", false}, {"name", "/no/such/folder"}}));
}

TEST(FolderReport, RelativeTimesAndAnEmptyReport) {
  double now = util::now_epoch();
  struct Case {
    double ago;
    std::string text;
  };
  // Units are cut, not rounded: 119 seconds are 1 minute, 86399 seconds are 23 hours. A time ahead
  // of the clock reads as moments ago, never as a negative number.
  for (const auto& c : std::vector<Case>{{59, "moments ago"},
                                         {60, "1 minute ago"},
                                         {119, "1 minute ago"},
                                         {120, "2 minutes ago"},
                                         {3599, "59 minutes ago"},
                                         {3600, "1 hour ago"},
                                         {86399, "23 hours ago"},
                                         {86400, "1 day ago"},
                                         {400 * 86400.0, "400 days ago"},
                                         {-100, "moments ago"}}) {
    SCOPED_TRACE(c.text);
    // The half second keeps the age clear of its boundary: 60 is tested as 60.5, so rounding
    // cannot make it 59.9, and 59 as 59.5, which leaves time for the call before it turns 60.
    EXPECT_EQ(relative_time_ago(now - c.ago - (c.ago >= 0 ? 0.5 : 0)), c.text);
  }
  // Zero is the mark for no time at all, not the start of 1970.
  EXPECT_EQ(relative_time_ago(0), "never");
  test::TestApp t;
  std::string text = folder_diagnostics_text(t.app());
  // With nothing configured the report is its two heading lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.rfind("Quarvel Tollmark 2.0.7 folder report\nThis PC: ", 0), 0u);
}

TEST(FolderReport, RowsExplanationsAndWaitingFiles) {
  test::TestApp t;
  auto& app = t.app();
  app.settings.set("scan_code_enabled", true);
  // One printer for each explanation: Mugs has a noted failure, Cups a share never probed, Pens a
  // local path that does not exist.
  app.settings.set("media_printer_folders", Json{{"Mugs", "\\\\PC2\\Parts\\Mugs"}, {"Cups", "\\\\PC3\\Parts"}, {"Pens", "/no/such"}});
  app.service<FolderProbe>()->note_failure("\\\\PC2\\Parts\\Mugs", "host_not_found", "gone");
  // The app is not started in this test, so no real summary takes the hook's place. The count in
  // the report is 2 although waiting is 0 here.
  app.service<NetHooks>()->set(&NetHooks::pending_publish_summary, std::function<Json()>([] {
                                 return Json{{"waiting", 0},
                                             {"failed", 2},
                                             {"folders", {{"\\\\PC2\\Parts\\Mugs", {{"waiting", 2}, {"reachable", false}, {"code", ""}}}}}};
                               }));
  std::string text = folder_diagnostics_text(app);
  EXPECT_NE(text.find("\nScan code folder                                   NOT SET\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Cannot reach \\\\PC2\\Parts. The PC may be off, or the name may be wrong.\n  Last checked moments ago.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\\\\PC3\\Parts       on another PC  NOT REACHABLE\n  Not checked yet.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("on this PC     NOT REACHABLE\n  This folder does not exist on this PC.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Files waiting to be copied to a printer folder: 2\n  \\\\PC2\\Parts\\Mugs: 2 waiting, not currently reachable\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tollmark::net
