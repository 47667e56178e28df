// The program's test-only disk faults, through the real program: while the control file says the
// program folder is full, a settings save is refused 507 and the file keeps what it had; read-only,
// it is refused with a sentence; with the fault over, the same save is taken. Links meet the fault too.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/test_disk_faults.hpp"
#include "platform/file_reads.hpp"
#include "support/eventually.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// The real program on a program folder of its own, set up as done (the designer switched on when
// asked), its test-only disk faults read from a control file beside it; say() names the fault ("" for
// none).
struct FaultedProgram {
  explicit FaultedProgram(bool designer = false) {
    write_setup_done_settings(dir.path());
    if (designer) {  // a feature in development
      const auto file = dir.path() / "tollmark_config.json";
      Json s = Json::parse(test::read_file(file).value_or("{}"));
      s["dev_features"] = Json::array({"designer"});
      write_file(file, s.dump());
    }
    say("");
    server = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{"--port", std::to_string(port), "--no-browser"},
                                             std::map<std::string, std::string>{{app::TEST_DISK_FAULTS_ENV, control.string()}});
  }
  void say(const char* fault) const { std::ofstream(control, std::ios::trunc) << fault << "\n"; }

  TempDir dir, beside;
  const fs::path control = beside.path() / "program-disk";
  const int port = free_port_range(10);
  std::unique_ptr<ServerProcess> server;
};

TEST(TestDiskFaults, TheProgramFolderFullOrReadOnlyRefusesSavesUntilTheFaultEnds) {
  FaultedProgram program;
  const auto& dir = program.dir;
  const int port = program.port;
  ServerProcess& server = *program.server;
  const auto say = [&](const char* fault) { program.say(fault); };
  ASSERT_TRUE(server.wait_ready(port, 60)) << server.output();
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers origin{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  int last_taken = -1;  // a save in the moment before the program read the control file again is taken
  const auto save = [&](int volume) {
    auto r = c.Put("/api/settings", origin, Json{{"alert_volume", volume}}.dump(), "application/json");
    if (r && r->status == 200) last_taken = volume;
    return r ? r->status : 0;
  };
  const auto saved = [&] {
    const Json s = Json::parse(test::read_file(dir.path() / "tollmark_config.json").value_or("{}"), nullptr, false);
    return s.is_object() ? s.value("alert_volume", -1) : -1;
  };
  ASSERT_EQ(save(11), 200);
  ASSERT_EQ(saved(), 11);

  struct Case {
    const char* fault;
    int status;
  };
  for (const Case& k : {Case{"full", 507}, Case{"read-only", 500}}) {
    SCOPED_TRACE(k.fault);
    say(k.fault);
    // The program reads the control file again within a twentieth of a second.
    EXPECT_TRUE(eventually([&] { return save(23) == k.status; }, 10));
    EXPECT_EQ(saved(), last_taken);
    const int before = saved();
    EXPECT_EQ(save(24), k.status);
    EXPECT_EQ(saved(), before);
    say("");
    EXPECT_TRUE(eventually([&] { return save(11) == 200; }, 10));
  }
  EXPECT_EQ(save(42), 200);
  EXPECT_EQ(saved(), 42);
  EXPECT_NE(server.log_text().find("Test-only disk faults"), std::string::npos);
}

// A second name is a new entry of the program folder: a hard link made there (from a file inside or
// outside it) is refused as a new file is, while a link outside it is made.
TEST(TestDiskFaults, LinksIntoTheProgramFolderAreRefusedWhileTheFaultHolds) {
  TempDir program, beside;
  write_file(program / "a.txt", "a");
  write_file(beside / "b.txt", "b");
  const auto control = beside.path() / "program-disk";
  ASSERT_EQ(::setenv(app::TEST_DISK_FAULTS_ENV, control.c_str(), 1), 0);
  const auto files = app::with_test_disk_faults(platform::local_file_system(), program.path());
  ::unsetenv(app::TEST_DISK_FAULTS_ENV);
  ASSERT_NE(files, platform::local_file_system());
  struct Case {
    const char* fault;
    int error;
  };
  for (const Case& k : {Case{"read-only", EROFS}, Case{"full", ENOSPC}}) {
    SCOPED_TRACE(k.fault);
    std::ofstream(control, std::ios::trunc) << k.fault << "\n";
    // The control file is read again within a twentieth of a second.
    EXPECT_TRUE(eventually([&] { return files->link(program / "a.txt", program / "a2.txt").value() == k.error; }, 10));
    EXPECT_EQ(files->link(beside / "b.txt", program / "b2.txt").value(), k.error);
    EXPECT_FALSE(fs::exists(program / "a2.txt"));
    EXPECT_FALSE(fs::exists(program / "b2.txt"));
    EXPECT_FALSE(files->link(beside / "b.txt", beside / "b3.txt"));
    fs::remove(beside / "b3.txt");
  }
  std::ofstream(control, std::ios::trunc) << "\n";
  EXPECT_TRUE(eventually([&] { return !files->link(program / "a.txt", program / "a2.txt"); }, 10));
}

// A disk that fills up takes the changes it has room for and then no more: files, folders and
// second names count, their writes fail once it is full, renames and removals still pass; the same
// line read again gives no new room, a line of another mark does.
TEST(TestDiskFaults, ADiskFillingUpTakesItsRoomThenIsFull) {
  TempDir program, beside;
  const auto control = beside.path() / "program-disk";
  ASSERT_EQ(::setenv(app::TEST_DISK_FAULTS_ENV, control.c_str(), 1), 0);
  const auto files = app::with_test_disk_faults(platform::local_file_system(), program.path());
  ::unsetenv(app::TEST_DISK_FAULTS_ENV);
  const auto write = [&](const char* name) {
    std::unique_ptr<platform::WritableFile> f;
    if (auto ec = files->open_for_writing(program / name, platform::OpenFor::new_file, 0644, f)) return ec.value();
    size_t done = 0;
    const auto ec = f->write("abc", 3, nullptr, done);
    f->close();
    return ec.value();
  };
  // Full first, so that the first change the room takes is known to be of it.
  std::ofstream(control, std::ios::trunc) << "fills-up 0 none\n";
  ASSERT_TRUE(eventually([&] { return files->make_folder(program / "d0").value() == ENOSPC; }, 10));
  std::ofstream(control, std::ios::trunc) << "fills-up 2 first\n";
  EXPECT_TRUE(eventually([&] { return files->make_folder(program / "d1").value() == 0; }, 10));
  EXPECT_EQ(write("a.txt"), 0);  // the room's last change
  EXPECT_EQ(write("b.txt"), ENOSPC);
  EXPECT_EQ(files->make_folder(program / "d2").value(), ENOSPC);
  EXPECT_EQ(files->link(program / "a.txt", program / "a2.txt").value(), ENOSPC);
  EXPECT_FALSE(files->rename(program / "a.txt", program / "c.txt"));
  EXPECT_FALSE(files->remove(program / "c.txt"));
  EXPECT_FALSE(files->make_folder(beside / "outside"));  // outside the program folder
  // The same line read again gives no new room: the file is known to be read again once a path its
  // next line names cannot be read.
  write_file(beside / "marker.txt", "m");
  std::ofstream(control, std::ios::trunc) << "fills-up 2 first\nunreadable " << (beside / "marker.txt").string() << "\n\n";
  ASSERT_TRUE(eventually([&] { return !platform::read_file(*files, beside / "marker.txt").has_value(); }, 10));
  EXPECT_EQ(write("b.txt"), ENOSPC);
  std::ofstream(control, std::ios::trunc) << "fills-up 1 second\n";
  EXPECT_TRUE(eventually([&] { return write("b.txt") == 0; }, 10));
  EXPECT_EQ(write("e.txt"), ENOSPC);
  std::ofstream(control, std::ios::trunc) << "\n";
  EXPECT_TRUE(eventually([&] { return write("e.txt") == 0; }, 10));
}

// The lines after the first name files and folders anywhere whose reads fail (EIO) while they are
// named: a ripped file's folder, a part file; the rest reads as before.
TEST(TestDiskFaults, NamedPathsOutsideTheProgramFolderCannotBeReadWhileNamed) {
  TempDir program, beside, shop;
  write_file(shop / "out" / "a.isi", "a");
  write_file(shop / "parts" / "Mug.KSJ", "k");
  write_file(shop / "parts" / "Other.KSJ", "o");
  const auto control = beside.path() / "program-disk";
  ASSERT_EQ(::setenv(app::TEST_DISK_FAULTS_ENV, control.c_str(), 1), 0);
  const auto files = app::with_test_disk_faults(platform::local_file_system(), program.path());
  ::unsetenv(app::TEST_DISK_FAULTS_ENV);
  const auto readable = [&](const fs::path& p) { return platform::read_file(*files, p).has_value(); };
  std::ofstream(control, std::ios::trunc) << "\nunreadable " << (shop / "out").string() << "\nunreadable "
                                          << (shop / "parts" / "Mug.KSJ").string() << "\nunreadable relative/path\n";
  EXPECT_TRUE(eventually([&] { return !readable(shop / "out" / "a.isi"); }, 10));
  EXPECT_FALSE(readable(shop / "parts" / "Mug.KSJ"));
  EXPECT_TRUE(readable(shop / "parts" / "Other.KSJ"));
  EXPECT_FALSE(readable(shop / "out" / "missing.isi"));  // what is not there is still not there
  std::ofstream(control, std::ios::trunc) << "\n";
  EXPECT_TRUE(eventually([&] { return readable(shop / "out" / "a.isi") && readable(shop / "parts" / "Mug.KSJ"); }, 10));
}

// While the program folder cannot be read, an upload's record that is there is told as unreadable
// (503 with its code), never as an upload that does not exist; with the fault over it answers again.
TEST(TestDiskFaults, AnUnreadableRecordIsToldNeverTakenForNoFile) {
  FaultedProgram program(/*designer=*/true);
  const auto& dir = program.dir;
  const int port = program.port;
  ServerProcess& server = *program.server;
  const auto say = [&](const char* fault) { program.say(fault); };
  ASSERT_TRUE(server.wait_ready(port, 60)) << server.output();
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers origin{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  auto started = c.Post("/api/designer/uploads", origin, Json{{"name", "art.pdf"}, {"bytes", 10}}.dump(), "application/json");
  ASSERT_TRUE(started && started->status == 201) << (started ? started->body : "no answer");
  const std::string id = Json::parse(started->body).value("id", "");
  const auto get = [&] { return c.Get("/api/designer/uploads/" + id, origin); };
  ASSERT_EQ(get()->status, 200);

  say("unreadable");
  ASSERT_TRUE(eventually([&] { return get()->status != 200; }, 10));
  const auto told = get();
  EXPECT_EQ(told->status, 503) << told->body;
  const Json body = Json::parse(told->body, nullptr, false);
  EXPECT_EQ(body.is_object() ? body.value("code", "") : "", "file_unreadable") << told->body;
  EXPECT_EQ(told->body.find(dir.path().string()), std::string::npos) << told->body;
  EXPECT_EQ(c.Get("/api/designer/uploads/00000000000000000000000000000000", origin)->status, 404);

  say("");
  EXPECT_TRUE(eventually([&] { return get()->status == 200; }, 10));
}

// The test-only power cut through the real program: once the control file says cut, a save is
// refused; after a new start, the save answered 200 before the cut and the upload begun are there,
// while the record of the upload's chunk, which the program writes without waiting for the disk,
// is lost as a real cut loses it.
TEST(TestPowerCut, WhatWasAnsweredIsThereAfterTheCutAndWhatWasNeverSyncedIsNot) {
  TempDir dir, beside;
  write_setup_done_settings(dir.path());
  {
    const auto file = dir.path() / "tollmark_config.json";
    Json s = Json::parse(test::read_file(file).value_or("{}"));
    s["dev_features"] = Json::array({"designer"});
    write_file(file, s.dump());
  }
  const fs::path control = beside.path() / "power";
  const auto say = [&](const char* word) { std::ofstream(control, std::ios::trunc) << word << "\n"; };
  say("");
  const int port = free_port_range(10);
  const auto start = [&] {
    auto server = std::make_unique<ServerProcess>(dir.path(), std::vector<std::string>{"--port", std::to_string(port), "--no-browser"},
                                                  std::map<std::string, std::string>{{app::TEST_POWER_CUT_ENV, control.string()}});
    EXPECT_TRUE(server->wait_ready(port, 60)) << server->output();
    EXPECT_TRUE(server->wait_start_saves()) << server->log_text();
    return server;
  };
  auto server = start();
  httplib::Client c("127.0.0.1", port);
  const httplib::Headers origin{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  const auto save = [&](int volume) {
    auto r = c.Put("/api/settings", origin, Json{{"alert_volume", volume}}.dump(), "application/json");
    return r ? r->status : 0;
  };
  ASSERT_EQ(save(37), 200);
  auto begun = c.Post("/api/designer/uploads", origin, Json{{"name", "art.pdf"}, {"bytes", 10}}.dump(), "application/json");
  ASSERT_TRUE(begun && begun->status == 201) << (begun ? begun->body : "no answer");
  const std::string id = Json::parse(begun->body).value("id", "");
  const auto upload = [&] {
    auto r = c.Get("/api/designer/uploads/" + id, origin);
    return r && r->status == 200 ? Json::parse(r->body, nullptr, false) : Json();
  };
  auto chunk = c.Put("/api/designer/uploads/" + id + "/0", origin, std::string("%PDF-1.4\n\n"), "application/octet-stream");
  ASSERT_TRUE(chunk && chunk->status == 200) << (chunk ? chunk->body : "no answer");
  ASSERT_EQ(upload().value("received", Json()).size(), 1u) << upload().dump();

  say("cut 1");
  ASSERT_TRUE(eventually([&] { return server->log_text().find(std::string(app::TEST_POWER_CUT_TOLD) + " (cut 1)") != std::string::npos; }, 10))
      << server->log_text();
  const int after_cut = save(55);
  EXPECT_TRUE(after_cut >= 500) << after_cut;
  server.reset();  // killed: the machine is off
  say("");
  server = start();
  auto settings = c.Get("/api/settings", origin);
  ASSERT_TRUE(settings && settings->status == 200);
  const Json s = Json::parse(settings->body, nullptr, false);
  EXPECT_EQ((s.contains("settings") ? s["settings"] : s).value("alert_volume", -1), 37) << settings->body;
  const Json now = upload();
  ASSERT_TRUE(now.is_object()) << "the upload answered 201 is there";
  EXPECT_EQ(now.value("received", Json::array()).size(), 0u) << now.dump();
}

}  // namespace
}  // namespace tollmark::test
