#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "rip/publish/isi_routes.hpp"
#include "rip/publish/publishq_fixture.hpp"
#include "rip/publish/unassigned_routes.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "support/multipart_client.hpp"
#include "support/temp_dir.hpp"
#include "web/languages.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

using UnassignedRoutes = PublishqFixture;

TEST_F(UnassignedRoutes, RecordsRefreshAndSkipOwnedOrOlderFiles) {
  const auto f = write_rip(out_ / "stray.isi");
  const auto id = record_unassigned_file(app(), f, Json::object());
  ASSERT_TRUE(id);
  const std::string arrived = row(*id)["arrived_at"];
  EXPECT_EQ(record_unassigned_file(app(), f, Json::object()), id);
  EXPECT_EQ(row(*id)["arrived_at"], arrived);
  const Json item = *get_unassigned_row(app(), *id);
  EXPECT_EQ(item["kind"], "");
  EXPECT_EQ(item["ink_state"], "exact");
  EXPECT_EQ(item["ink"].size(), 10u);

  app().settings.set("unassigned_since", util::now_epoch() + 3600);
  EXPECT_FALSE(record_unassigned_file(app(), write_rip(out_ / "old.isi"), Json::object()));
  app().settings.set("unassigned_since", 0);
}

TEST_F(UnassignedRoutes, SendsCopiesVerifiedAndNeverOverwrites) {
  fs::create_directories(hmi_);
  const auto theirs = fs::file_size(write_rip(hmi_ / "Cup.isi", 9));  // another file of the same name
  const auto f = write_rip(out_ / "Cup__tmABCD.isi");
  const std::string id = *record_unassigned_file(app(), f, Json::object());

  auto r = call("GET", "/api/unassigned");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["count"], 1);
  EXPECT_EQ(r.body["parts"][0]["name"], "Mugs");

  r = call("POST", "/api/unassigned/send", Json{{"ids", {id, id, "older:../x.isi", "nope"}}, {"part", " Mugs "}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(r.body["results"].size(), 3u);
  EXPECT_EQ(r.body["sent"], 1);
  EXPECT_EQ(r.body["failed"], 2);
  EXPECT_EQ(r.body["results"][0]["sent_name"], "Cup_2.isi");
  EXPECT_EQ(r.body["results"][1]["code"], "not_found");
  EXPECT_EQ(r.body["results"][2]["code"], "not_found");
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(fs::exists(hmi_ / "Cup_2.isi"));
  EXPECT_EQ(fs::file_size(hmi_ / "Cup.isi"), theirs);
  EXPECT_EQ(row(id)["status"], "sent");
  EXPECT_EQ(row(id)["sent_to"], "Mugs");
  EXPECT_EQ(call("GET", "/api/unassigned/count").body["count"], 0);
}

TEST_F(UnassignedRoutes, SendRequestChecks) {
  struct Case {
    const char* name;
    Json body;
    int status;
  };
  const std::vector<Case> cases = {
      {"no ids", Json{{"part", "Mugs"}}, 400},
      {"empty ids", Json{{"ids", Json::array()}, {"part", "Mugs"}}, 400},
      {"unknown part", Json{{"ids", {"x"}}, {"part", "Plates"}}, 400},
      {"missing folder", Json{{"ids", {"x"}}, {"part", "Mugs"}}, 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = call("POST", "/api/unassigned/send", c.body);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    if (c.status == 409) {
      EXPECT_EQ(r.body["code"], "folder_missing");
    }
  }
}

TEST_F(UnassignedRoutes, DeletesWaitingAndOlderFiles) {
  const auto f = write_rip(out_ / "a.isi");
  const std::string id = *record_unassigned_file(app(), f, Json::object());
  const auto older = write_rip(out_ / "b.isi");
  std::error_code ec;
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(48), ec);
  app().settings.set("unassigned_since", util::now_epoch() - 3600);

  auto o = call("GET", "/api/unassigned/older");
  ASSERT_EQ(o.status, 200);
  ASSERT_EQ(o.body["count"], 1);
  EXPECT_EQ(o.body["items"][0]["id"], "older:b.isi");

  auto r = call("POST", "/api/unassigned/delete", Json{{"ids", {id, "older:b.isi"}}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["deleted"], 2);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_EQ(row(id)["status"], "deleted");
  r = call("POST", "/api/unassigned/delete", Json{{"ids", {"older:b.isi"}}});
  EXPECT_EQ(r.body["results"][0]["code"], "gone");
  EXPECT_EQ(call("POST", "/api/unassigned/delete", Json::object()).status, 400);
}

// A waiting file the disk will not remove is not deleted: the item says why and waits as before;
// a full disk still removes it.
TEST_F(UnassignedRoutes, ADeleteTheDiskRefusesIsToldAndTheFileWaits) {
  int n = 0;
  for (int error : {EROFS, EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    const auto f = write_rip(out_ / ("w" + std::to_string(++n) + ".isi"));
    const std::string id = *record_unassigned_file(app(), f, Json::object());
    ta_.faults().fail_writes_under(out_, error);
    const auto r = call("POST", "/api/unassigned/delete", Json{{"ids", {id}}});
    ta_.faults().stop_failing();
    ASSERT_EQ(r.status, 200) << r.body.dump();
    const Json& item = r.body["results"][0];
    if (error == ENOSPC) {
      EXPECT_EQ(r.body["deleted"], 1) << r.body.dump();
      EXPECT_FALSE(fs::exists(f));
      EXPECT_EQ(row(id)["status"], "deleted");
      continue;
    }
    EXPECT_EQ(r.body["deleted"], 0) << r.body.dump();
    EXPECT_EQ(item.value("ok", true), false) << item;
    EXPECT_FALSE(item.value("code", "").empty()) << item;
    EXPECT_FALSE(item.value("message", "").empty()) << item;
    EXPECT_EQ(item.dump().find(out_.string()), std::string::npos) << "a path of this PC: " << item;
    EXPECT_TRUE(fs::exists(f));
    EXPECT_EQ(row(id)["status"], "unassigned");
  }
}

// Refuses every change of the job database's files as a full disk would, beneath the App only: a
// connection that does not write through the App's file system would not notice.
class FullDatabaseDisk : public platform::FileSystemWrapper {
 public:
  FullDatabaseDisk() : FileSystemWrapper(platform::local_file_system()) {}
  std::atomic<bool> full{false};
  std::error_code database_change(const fs::path& path, platform::DatabaseChange change) override {
    if (full) return std::error_code(ENOSPC, std::generic_category());
    return FileSystemWrapper::database_change(path, change);
  }
};

TEST(UnassignedStore, ItsDatabaseWritesGoThroughTheAppsFileSystem) {
  test::TempDir dir;
  const auto files = std::make_shared<FullDatabaseDisk>();
  core::App app(core::AppPaths{dir.path(), dir.path()}, files);
  db::init_db(app);
  const fs::path isi = dir / "a.isi";
  test::write_file(isi, "bytes");
  const std::string id = insert_unassigned_history(app, isi, Json::object(), "deleted");

  files->full = true;
  const std::pair<const char*, std::function<void()>> writes[] = {
      {"status", [&] { set_unassigned_status(app, id, "sent", "Mugs"); }},
      {"history row", [&] { insert_unassigned_history(app, isi, Json::object(), "deleted"); }},
      {"reopen", [&] { reopen_unassigned_row(app, id); }},
      {"drop", [&] { drop_unassigned_row(app, id); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    try {
      write();
      ADD_FAILURE() << "written past a full disk";
    } catch (const core::DbError& e) {
      EXPECT_TRUE(e.disk_full()) << e.what();
    }
  }
  files->full = false;
  EXPECT_EQ((*get_unassigned_row(app, id))["status"], "deleted");
  app.stop_workers();
}

// The list keeps what it read while nothing changed; each kind of change must show at once.
TEST_F(UnassignedRoutes, ListShowsEachChangeAtOnce) {
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto age = [&](const fs::path& p) {
    std::error_code ec;
    fs::last_write_time(p, two_hours_ago, ec);
    ASSERT_FALSE(ec) << p;
  };
  const auto list = [&] {
    auto r = call("GET", "/api/unassigned");
    EXPECT_EQ(r.status, 200);
    return r.body;
  };
  app().settings.set("unassigned_since", util::now_epoch() - 3600);
  fs::create_directories(hmi_);
  test::write_file(hmi_ / "hmi_mugs.KSJ", "KSJ,M1,0,101.6,50\n");
  age(hmi_ / "hmi_mugs.KSJ");
  age(hmi_);
  age(out_);
  Json body = list();
  EXPECT_EQ(body["older_count"], 0);
  EXPECT_EQ(body["parts"][0]["height_in"], 4.0);
  EXPECT_EQ(list(), body);  // read again from what was kept

  // A new older file in the output folder.
  const auto stray = write_rip(out_ / "stray.isi");
  age(stray);
  EXPECT_EQ(list()["older_count"], 1);
  // A job claims it (a database change only).
  add_job("J1");
  record_isi_path("J1", stray.string());
  EXPECT_EQ(list()["older_count"], 0);
  // A second file, then its removal.
  const auto other = write_rip(out_ / "other.isi");
  age(other);
  EXPECT_EQ(list()["older_count"], 1);
  fs::remove(other);
  EXPECT_EQ(list()["older_count"], 0);
  // A waiting row.
  const auto fresh = write_rip(out_ / "fresh.isi");
  ASSERT_TRUE(record_unassigned_file(app(), fresh, Json::object()));
  body = list();
  EXPECT_EQ(body["count"], 1);
  EXPECT_EQ(body["items"][0]["name"], "fresh.isi");
  // The part file rewritten in place (its folder keeps its time).
  test::write_file(hmi_ / "hmi_mugs.KSJ", "KSJ,M1,0,50.8,50\n");
  EXPECT_EQ(list()["parts"][0]["height_in"], 2.0);
  // ... and removed.
  fs::remove(hmi_ / "hmi_mugs.KSJ");
  EXPECT_EQ(list()["parts"][0]["height_in"], nullptr);
}

TEST_F(UnassignedRoutes, ReripReplacesOnlyThePagesOwnCopy) {
  add_job("J1");
  fs::create_directories(hmi_);
  const auto first = write_rip(out_ / "Cup.isi", 4);
  const auto copy = hmi_ / "Cup_360x720.isi";
  fs::copy_file(first, copy);
  set_artifact("J1", "isi", "parsed", first.string());
  set_artifact("J1", "hmi_copy", "copied", copy.string());
  const auto rerip = write_rip(out_ / "Cup-2.isi", 7);
  const auto rerip_size = fs::file_size(rerip);
  const std::string id = *record_unassigned_file(app(), rerip, Json::object(), UnassignedJobPage{"J1", 1, "rerip", false});
  const Json item = *get_unassigned_row(app(), id);
  EXPECT_EQ(item["part"], "Mugs");
  EXPECT_EQ(item["replaces"], "Cup_360x720.isi");

  auto r = call("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["results"][0]["sent_name"], "Cup_360x720.isi");
  EXPECT_EQ(fs::file_size(copy), rerip_size);
  EXPECT_EQ(artifact("J1", "hmi_copy")["actual_path"], copy.string());
  EXPECT_EQ(row(id)["status"], "sent");
}

TEST_F(UnassignedRoutes, ManualLinkAndDiagnosis) {
  const auto f = write_rip(out_ / "lost.isi");
  const std::string id = *record_unassigned_file(app(), f, Json::object());
  auto r = call("POST", "/api/parse-isi-to-job", Json{{"job_id", "nojob"}, {"path", f.string()}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(row(id)["status"], "unassigned");

  add_job("J9");
  r = call("POST", "/api/parse-isi-to-job", Json{{"job_id", "J9"}, {"path", f.string()}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_TRUE(r.body["ok"].get<bool>());
  EXPECT_TRUE(row(id).empty());

  r = call("POST", "/api/parse-isi", Json{{"path", f.string()}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(call("POST", "/api/parse-isi", Json{{"path", (out_ / "none.isi").string()}}).status, 400);

  EXPECT_EQ(call("GET", "/api/jobs/nojob/diagnose").status, 404);
  web::load_translations(app());  // the hints are texts of the translations
  add_job("J10");
  r = call("GET", "/api/jobs/J10/diagnose");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["job_id"], "J10");
  EXPECT_FALSE(r.body["onyx_running"].get<bool>());
  EXPECT_EQ(r.body["hints"][0], "The RIP is not running. Start it and it will pick the file up.");
  // The hints are in the reader's language.
  app().settings.set("language", "de");
  r = call("GET", "/api/jobs/J10/diagnose");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["hints"][0], app().i18n.t("diag_rip_not_running", "de"));
  EXPECT_NE(r.body["hints"][0], app().i18n.t("diag_rip_not_running", "en"));
}

// Any device of the shop may name a ripped file to read or link, but only one inside the program's
// folders: a file elsewhere on this PC, or a link in the output folder that leads out of it, is
// refused before it is read, and no job is given it.
TEST_F(UnassignedRoutes, AFileOutsideTheProgramsFoldersIsNeitherReadNorLinked) {
  add_job("J11");
  test::TempDir elsewhere{"tm-elsewhere"};
  const auto outside = write_rip(elsewhere / "private.isi");
  fs::create_symlink(outside, out_ / "lead-out.isi");
  for (const fs::path& named : {outside, fs::path(out_ / "lead-out.isi"), elsewhere / "none.isi"}) {
    SCOPED_TRACE(named.string());
    EXPECT_EQ(call("POST", "/api/parse-isi", Json{{"path", named.string()}}).status, 403);
    const auto r = call("POST", "/api/parse-isi-to-job", Json{{"job_id", "J11"}, {"path", named.string()}});
    EXPECT_EQ(r.status, 403) << r.body.dump();
    EXPECT_EQ(db::db_get_job(app(), "J11")->value("isi_path", ""), "");
  }
  // The output folder's own file is still read.
  EXPECT_EQ(call("POST", "/api/parse-isi", Json{{"path", write_rip(out_ / "own.isi").string()}}).status, 200);
}

// A ripped file whose look the disk fails (its folder still lists) is not seen gone: the card keeps
// its record through a listing and a send, and once the disk answers again the file is sent.
TEST_F(UnassignedRoutes, AFileTheDiskCannotLookAtKeepsItsRecord) {
  fs::create_directories(hmi_);
  const auto f = write_rip(out_ / "Bowl.isi");
  const std::string id = *record_unassigned_file(app(), f, Json::object());
  for (int error : {EIO, EACCES}) {
    SCOPED_TRACE(error);
    ta_.faults().fail_reads_under(f, error);  // the folder still lists
    auto r = call("GET", "/api/unassigned");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["count"], 1) << r.body.dump();
    r = call("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["sent"], 0);
    EXPECT_NE(r.body["results"][0]["code"], "gone");
    ta_.faults().stop_failing();
    EXPECT_EQ(row(id)["status"], "unassigned");
    EXPECT_TRUE(fs::exists(f));
  }
  EXPECT_EQ(call("GET", "/api/unassigned").body["count"], 1);
  const auto r = call("POST", "/api/unassigned/send", Json{{"ids", {id}}, {"part", "Mugs"}});
  EXPECT_EQ(r.body["sent"], 1) << r.body.dump();
  EXPECT_EQ(row(id)["status"], "sent");
}

// A ripped file the App's file system cannot read is told as unreadable by both header routes (a
// disk that fails, not the caller's file: 503), and linked to no job; once the disk reads again
// the same file parses. A file read whole that holds no header is the caller's (400).
TEST_F(UnassignedRoutes, AHeaderTheDiskCannotReadIsToldAndLinksNothing) {
  const auto f = write_rip(out_ / "unread.isi");
  const std::string id = *record_unassigned_file(app(), f, Json::object());
  add_job("J7");
  const std::string unreadable = app().i18n.t("err_could_not_read_isi", "en");
  for (int error : {EIO, EACCES}) {
    SCOPED_TRACE(error);
    ta_.faults().fail_reads_under(out_, error);
    auto r = call("POST", "/api/parse-isi", Json{{"path", f.string()}});
    EXPECT_EQ(r.status, 503) << r.body.dump();
    EXPECT_EQ(r.body["code"], "isi_unreadable");
    EXPECT_EQ(r.body["error"], unreadable);
    r = call("POST", "/api/parse-isi-to-job", Json{{"job_id", "J7"}, {"path", f.string()}});
    EXPECT_EQ(r.status, 503) << r.body.dump();
    EXPECT_EQ(r.body["code"], "isi_unreadable");
    ta_.faults().stop_failing();
    EXPECT_EQ(row(id)["status"], "unassigned");
  }
  EXPECT_EQ(call("POST", "/api/parse-isi", Json{{"path", f.string()}}).status, 200);
  const fs::path junk = out_ / "junk.isi";
  test::write_file(junk, "no header here");
  for (const char* route : {"/api/parse-isi", "/api/parse-isi-to-job"}) {
    const auto r = call("POST", route, Json{{"job_id", "J7"}, {"path", junk.string()}});
    EXPECT_EQ(r.status, 400) << route << " " << r.body.dump();
    EXPECT_EQ(r.body["error"], app().i18n.t("err_could_not_parse_isi_header", "en"));
  }
}

// The count of ripped files no job claimed is worded by the plural rules of the language the page
// asks in (its cookie), for one file and for several.
TEST_F(UnassignedRoutes, DiagnosisCountsUnclaimedFilesInThePagesLanguage) {
  web::load_translations(app());
  add_job("J10");
  call("GET", "/api/unassigned/count");  // starts the server
  auto hint = [&](const std::string& lang) {
    auto res = ta_.client()->Get("/api/jobs/J10/diagnose", httplib::Headers{{"Cookie", "qv_lang=" + lang}});
    if (!res || res->status != 200) return std::string("no answer");
    const Json hints = Json::parse(res->body)["hints"];
    return hints.empty() ? std::string("no hints") : hints.back().get<std::string>();
  };
  struct Case {
    int files;
    const char* lang;
    const char* starts;
  };
  const Case cases[] = {
      {1, "en", "1 ripped file arrived that could not be tied to a job. It may belong"},
      {1, "de", "1 gerippte Datei ohne passenden Auftrag ist angekommen. Sie könnte"},
      {2, "en", "2 ripped files arrived that could not be tied to a job. One of them"},
      {2, "de", "2 gerippte Dateien ohne passenden Auftrag sind angekommen. Eine davon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " " + c.lang);
    while (static_cast<int>(list_unassigned_isis(app()).size()) < c.files) {
      const auto f = write_rip(out_ / ("stray" + std::to_string(list_unassigned_isis(app()).size()) + ".isi"));
      ASSERT_TRUE(record_unassigned_file(app(), f, Json::object()));
    }
    EXPECT_TRUE(hint(c.lang).starts_with(c.starts)) << hint(c.lang);
  }
}

// An uploaded ripped file is read from a copy named after it: a name longer than the bound is
// refused with 400 naming the field, one of the bound's length is read.
TEST_F(UnassignedRoutes, AnUploadedFileNameBeyondItsBoundIsRefusedNamingTheField) {
  const auto f = write_rip(out_ / "upload.isi");
  const std::string bytes = *test::read_file(f);
  call("GET", "/api/unassigned/count");  // starts the server
  auto r = test::post_multipart(ta_, "/api/parse-isi", {{"file", std::string(300, 'a') + ".isi", bytes}});
  EXPECT_EQ(r.status, 400) << r.raw;
  EXPECT_EQ(r.body.value("error", ""), "err_field_too_long") << r.raw;  // no translations here: the key
  EXPECT_EQ(r.body.value("field", ""), "file") << r.raw;
  EXPECT_EQ(r.body.value("max", 0u), ISI_UPLOAD_NAME_MAX_BYTES) << r.raw;
  r = test::post_multipart(ta_, "/api/parse-isi", {{"file", std::string(ISI_UPLOAD_NAME_MAX_BYTES - 4, 'b') + ".isi", bytes}});
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_TRUE(fs::is_empty(ta_.base_dir() / "_temp")) << "the copy is gone";
}

TEST(UnassignedSuggest, PicksTheFittingPart) {
  const PartSizes sizes = {{"A", Json{{"height_in", 10.0}, {"circumference_in", 12.0}}},
                           {"B", Json{{"height_in", 10.0}, {"circumference_in", 9.4}}},
                           {"C", nullptr}};
  EXPECT_EQ(suggest_part_for_height(10.005, sizes, {}), "A");
  EXPECT_FALSE(suggest_part_for_height(10.02, sizes, {}));
  EXPECT_EQ(suggest_part_for_height(9, sizes, {}, 9.42), "B");
  EXPECT_EQ(suggest_part_for_height(9, sizes, {{"A", "2026-01-01 00:00:00"}}, 9.42), "A");
  EXPECT_FALSE(suggest_part_for_height(0, sizes, {}));
}

}  // namespace
}  // namespace tollmark::rip

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

// A process list that names the RIP's program, from a fake "wmic" in QUARVEL_TOOL_DIR.
class FakeRunningRip {
 public:
  explicit FakeRunningRip(const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path tool = dir / "wmic";
    test::write_file(tool, "#!/bin/sh\necho Name\necho Onyx.exe\n");
    fs::permissions(tool, fs::perms::owner_all);
    setenv("QUARVEL_TOOL_DIR", dir.c_str(), 1);
  }
  ~FakeRunningRip() { unsetenv("QUARVEL_TOOL_DIR"); }
};

TEST_F(UnassignedRoutes, DiagnosisWithARunningRip) {
  FakeRunningRip rip(ta_.base_dir() / "tools");
  web::load_translations(app());
  add_job("J1");
  const fs::path hot = ta_.base_dir() / "hot" / "Cup__tm1234.pdf";
  test::write_file(hot, "%PDF-1.4");
  {
    core::Connection conn = app().db.open();
    conn.execute("UPDATE jobs SET output_path = ? WHERE id = 'J1'", {hot.string()});
  }
  write_rip(out_ / "stray.isi");
  record_unassigned_file(app(), out_ / "stray.isi", Json::object());

  auto r = call("GET", "/api/jobs/J1/diagnose");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_TRUE(r.body["onyx_running"].get<bool>());
  EXPECT_EQ(r.body["hot_files"][0]["present"], true);
  ASSERT_EQ(r.body["hints"].size(), 2u);
  EXPECT_TRUE(r.body["hints"][0].get<std::string>().starts_with("The file for the RIP is still in the hot folder"));
  EXPECT_TRUE(r.body["hints"][1].get<std::string>().starts_with("1 ripped file arrived"));

  fs::remove(hot);
  r = call("GET", "/api/jobs/J1/diagnose");
  EXPECT_TRUE(r.body["hints"][0].get<std::string>().starts_with("The RIP took the file but no ripped file came back."));
}

}  // namespace
}  // namespace tollmark::rip
