// Core pieces tested directly: temp sweep, end-session decision, instance lock, startup notes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/instance.hpp"
#include "app/serving_socket.hpp"
#include "core/app.hpp"
#include "core/end_session.hpp"
#include "core/http.hpp"
#include "core/services.hpp"
#include "core/stop_signals.hpp"
#include "core/temp_sweep.hpp"
#include "platform/file_digest.hpp"
#include "setup/update_staging.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "support/faulty_file_system.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {
namespace fs = std::filesystem;

// Blocks the stop signals in this thread and the threads it starts, as run_main does.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Header names are ordered and found regardless of ASCII case, exactly as their lower-case forms
// compare (bytes past ASCII unchanged and above every ASCII letter), so that a look-up finds what
// a request named in any case and nothing else.
TEST(HeaderNames, CompareAsTheirLowerCaseForms) {
  const std::vector<std::string> names = {"", "a", "A", "content-type", "Content-Type", "CONTENT-TYPE", "Content-Length",
                                          "content-typ", "Content-Typex", "X-A", "x-_", "X-Z", "\xc3\x89tag", "\xc3\xa9tag",
                                          "@", "[", "`", "{", "Zz", "zZ", std::string("a\0b", 3)};
  const core::CaseLess less;
  for (const auto& a : names)
    for (const auto& b : names) EXPECT_EQ(less(a, b), util::to_lower(a) < util::to_lower(b)) << "'" << a << "' against '" << b << "'";
  core::Headers headers{{"Content-Type", "application/json"}, {"X-Forwarded-Proto", "https"}};
  EXPECT_EQ(headers.find("content-type")->second, "application/json");
  EXPECT_EQ(headers.find("X-FORWARDED-PROTO")->second, "https");
  EXPECT_EQ(headers.count("Content-Typ"), 0u);
}

TEST(StopSignalThread, EndsOnEveryWayOutOfTheServingScope) {
  StopSignalsBlocked blocked;
  // A start step that throws while the thread waits: the scope is left, the process goes on.
  EXPECT_THROW(
      {
        core::StopSignalThread signals([](int) {});
        throw std::runtime_error("a start step failed");
      },
      std::runtime_error);
  // The end of serving, then the scope's end.
  bool called = false;
  {
    core::StopSignalThread signals([&](int) { called = true; });
    signals.stop();
    signals.stop();
  }
  EXPECT_FALSE(called);  // our own wake-up is no stop signal
}

// "_temp" loses every file (its requests ended with the run that made them), the other roots what
// is older than their limits; nothing outside them is touched.
TEST(TempSweep, DeletesOldFilesAndEmptyFoldersOnlyInsideItsRoots) {
  TempDir base;
  TempDir outside;
  auto keep_outside = write_file(outside / "precious.txt", "keep");
  set_age(keep_outside, 30 * 86400.0);

  auto fresh = write_file(base / "_temp" / "fresh.bin", "x");
  set_age(fresh, 1);
  // A removal a power cut undid, under a clock set back since: written "later" than now.
  auto future = write_file(base / "_temp" / "1b35cc36_mug.pdf", "");
  set_age(future, -3600.0);
  auto old = write_file(base / "_temp" / "old.bin", std::string(1048576, 'a'));
  set_age(old, 86401.0 + 60);
  auto nested = write_file(base / "_temp" / "a" / "b" / "deep.bin", std::string(524288, 'b'));
  set_age(nested, 2 * 86400.0);
  fs::create_directories(base / "_temp" / "empty_recent");
  // A link inside the swept folder that points outside: neither it nor its target may be followed.
  fs::create_directory_symlink(outside.path(), base / "_temp" / "link_out");
  auto yesterday = write_file(base / "_prepare_temp" / "job" / "y.pdf", "");
  set_age(yesterday, 86400.0 * 1.5);
  auto week_old = write_file(base / "_prepare_temp" / "w.pdf", "");
  set_age(week_old, 8 * 86400.0);

  FaultyFileSystem files;
  auto result = core::sweep_temp_dirs(files, base.path());
  EXPECT_EQ(result.files, 5);
  EXPECT_EQ(result.bytes, 1048576u + 524288u + 1u);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(future));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(base / "_temp" / "a"));
  EXPECT_FALSE(fs::exists(base / "_temp" / "empty_recent"));
  EXPECT_TRUE(fs::exists(base / "_temp"));
  EXPECT_TRUE(fs::exists(keep_outside));
  EXPECT_TRUE(fs::exists(yesterday));
  EXPECT_FALSE(fs::exists(week_old));
  EXPECT_FALSE(fs::exists(base / "_autoprep_temp"));  // missing roots are not created
}

// What the disk will not remove, or will not let the sweep look at, stays and is not counted; the
// other roots are swept all the same.
TEST(TempSweep, WhatTheDiskWillNotRemoveOrReadStaysAndIsNotCounted) {
  struct Case {
    const char* folder;  // where the old file lies, below the program folder
    bool reads;          // the disk fails its reads there (else its changes)
    int error;
  } cases[] = {{"_temp", false, EROFS}, {"_temp", true, EIO}, {"_autoprep_temp/job", true, EIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + (c.reads ? " reads " : " writes ") + std::strerror(c.error));
    TempDir base;
    auto kept = write_file(base / c.folder / "old.bin", std::string(4096, 'a'));
    set_age(kept, 8 * 86400.0);
    auto freed = write_file(base / "_prepare_temp" / "old.pdf", std::string(100, 'b'));
    set_age(freed, 8 * 86400.0);
    FaultyFileSystem files;
    if (c.reads) files.fail_reads_under(base / c.folder, c.error);
    else files.fail_writes_under(base / c.folder, c.error);
    const auto result = core::sweep_temp_dirs(files, base.path());
    files.stop_failing();
    EXPECT_EQ(result.files, 1);
    EXPECT_EQ(result.bytes, 100u);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(freed));
  }
}

TEST(EndSession, DecisionTable) {
  struct Case {
    const char* name;
    unsigned msg;
    uint64_t wparam;
    int64_t lparam;
    std::optional<int> answer;
    const char* reason;  // nullptr: on_exit not called
  };
  const Case cases[] = {
      {"query end session", 17, 0, 0, 1, nullptr},
      {"other message", 16, 1, 1, std::nullopt, nullptr},
      {"cancelled", 22, 0, 1, 0, nullptr},
      {"restart manager", 22, 1, 1, 0, "Windows asked Quarvel to close (an installer or updater, through Restart Manager)"},
      {"logoff", 22, 1, 0, 0, "Windows asked Quarvel to close (logoff or shutdown)"},
      {"logoff other bits", 22, 1, static_cast<int64_t>(0x80000000LL), 0, "Windows asked Quarvel to close (logoff or shutdown)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    auto r = core::end_session_message(c.msg, c.wparam, c.lparam, [&](const std::string& s) { calls.push_back(s); });
    EXPECT_EQ(r, c.answer);
    if (c.reason) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], c.reason);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(InstanceLock, SecondLaunchGivesUpWhenTheHolderNeverAnswers) {
  TempDir base;
  int holder = ::open((base / "quarvel.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  core::App app(core::AppPaths{base.path(), base.path()});
  int port = free_port_range(10);
  auto code = app::second_launch(app, port, /*new_instance=*/false, /*no_browser=*/true, 0.6);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  // The holder lets go: the next attempt takes the lock and starts.
  ::close(holder);
  EXPECT_FALSE(app::second_launch(app, port, true, true, 0.6).has_value());
  EXPECT_TRUE(app::acquire_instance_lock(app));  // already held: true again, one handle
  app::release_instance_lock(app);
}

TEST(ServingSocket, SkipsTakenPortsAndClipsAtTheTopOfTheRange) {
  int port = free_port_range(3);
  auto a = app::bind_serving_socket("127.0.0.1", port, 3);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.port, port);
  EXPECT_EQ(a.listens, "127.0.0.1");  // as the banner says where it listens
  auto b = app::bind_serving_socket("127.0.0.1", port, 3);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.port, port + 1);
  ::close(a.fd);
  ::close(b.fd);
  EXPECT_EQ(app::bind_failure_reason(98), "in use by another program (errno 98)");
  EXPECT_EQ(app::bind_failure_reason(10048), "in use by another program (WinError 10048)");
  EXPECT_NE(app::bind_failure_reason(13).find("reserved or blocked (errno 13; see netsh"), std::string::npos);
  auto top = app::bind_serving_socket("127.0.0.1", 65536, 10);
  EXPECT_FALSE(top.ok());
}

TEST(UpdateStaging, VersionsAndRestartMarker) {
  using setup::parse_version;
  EXPECT_EQ(parse_version("v2.0.7")->first, (std::vector<long>{2, 0, 7}));
  EXPECT_EQ(parse_version("2.0.7")->second, "zzz");
  EXPECT_EQ(parse_version(" 2.1.0-beta ")->second, "beta");
  EXPECT_GT(*parse_version("2.0.7"), *parse_version("2.0.7-rc1"));
  EXPECT_FALSE(parse_version("2.x.1").has_value());

  TempDir base;
  core::App app(core::AppPaths{base.path(), base.path()});
  EXPECT_FALSE(setup::consume_restart_marker(app));
  auto marker = write_file(base / "_update" / "restart-pending", "");
  EXPECT_TRUE(setup::consume_restart_marker(app));
  EXPECT_FALSE(fs::exists(marker));
  write_file(marker, "");
  set_age(marker, 200);
  EXPECT_FALSE(setup::consume_restart_marker(app));
  EXPECT_FALSE(fs::exists(marker));

  auto old_installer = write_file(base / "_update" / "Tollmark-1.9.0-setup.exe", "x");
  auto new_installer = write_file(base / "_update" / "Tollmark-9.0.0-setup.exe", "x");
  auto partial = write_file(base / "_update" / "download.part", "x");
  setup::prune_update_staging(app);
  EXPECT_FALSE(fs::exists(old_installer));
  EXPECT_TRUE(fs::exists(new_installer));
  EXPECT_FALSE(fs::exists(partial));
}

TEST(Sha256File, MatchesKnownDigest) {
  TempDir d;
  auto f = write_file(d / "abc.txt", "abc");
  EXPECT_EQ(platform::sha256_file_hex(*platform::local_file_system(), f), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(platform::sha256_file_hex(*platform::local_file_system(), d / "missing"), std::nullopt);
}

}  // namespace
}  // namespace tollmark::test
