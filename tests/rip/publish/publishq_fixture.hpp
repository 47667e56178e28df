/*
 * Serves a test App over HTTP and lets a test put the database and folders into a chosen state
 * before asking. The helpers write rows and ripped files directly, and call() then shows what the
 * app makes of them. Paths and the started flag are shared through the members that SetUp() fills,
 * and the server itself starts with the first call().
 */
#pragma once
// A served test App with a RIP output folder, a part "Mugs" with its printer folder, and helpers
// to make jobs, ripped files and artifact rows.
#include <gtest/gtest.h>

#include <string>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "isi/isi_header.hpp"
#include "support/isi_writer.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

// A status of 0 means that no answer came at all; the body is then null.
struct Reply {
  int status = 0;
  Json body;
};

class PublishqFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db::init_db(app());
    out_ = ta_.base_dir() / "rip_out";
    // Only the path is set here. The folder isn't created until failed_copy() does so, which lets
    // a test begin without it.
    hmi_ = ta_.base_dir() / "hmi_mugs";
    fs::create_directories(out_);
    app().settings.set("isi_output_folder", out_.string());
    app().settings.set("media_printer_folders", Json{{"Mugs", hmi_.string()}});
    app().settings.set("unassigned_since", 0);
    test::mark_setup_done(app());
  }
  core::App& app() { return ta_.app(); }

  // The default category is the part that SetUp() gave a printer folder; any other one has none
  // unless the test sets it.
  void add_job(const std::string& id, const std::string& category = "Mugs") {
    core::Connection conn = app().db.open();
    conn.execute("INSERT INTO jobs (id, timestamp, filename, category, resolution) VALUES (?, ?, ?, ?, ?)",
                 {id, util::now_local(), "Cup.pdf", category, "360x720"});
  }
  // The ripped file the watcher recorded for the job.
  void record_isi_path(const std::string& id, const std::string& path) {
    core::Connection conn = app().db.open();
    conn.execute("UPDATE jobs SET isi_path = ? WHERE id = ?", {path, id});
  }
  fs::path write_rip(const fs::path& path, int64_t vdots = 4) {
    test::IsiSpec s;
    s.vdots = vdots;
    s.ink_ml = {{"Black", "1.5"}, {"Total", "1.5"}};
    s.max_drops = {{"Black", "1"}};
    test::write_isi(path, s);
    return path;
  }
  // A job whose one page was ripped to `name` in the output folder and whose copy into the printer
  // folder (made) failed before: the publish queue's candidate.
  fs::path failed_copy(const std::string& job_id, const std::string& name) {
    // The job's row comes first, then the file, then the artifact rows that refer to both.
    add_job(job_id);
    const auto src = write_rip(out_ / name);
    set_artifact(job_id, "isi", "parsed", src.string());
    set_artifact(job_id, "hmi_copy", "failed", "", name);
    fs::create_directories(hmi_);
    return src;
  }
  // Works on page 1. An empty `path` or `expected` leaves that field of the update unset, so this
  // helper can't be used to blank a stored value.
  void set_artifact(const std::string& job_id, const std::string& role, const std::string& status,
                    const std::string& path = "", const std::string& expected = "") {
    db::ArtifactUpdate u;
    u.status = status;
    if (!path.empty()) u.actual_path = path;
    if (!expected.empty()) u.expected_name = expected;
    db::db_update_artifact(app(), job_id, role, 1, u);
  }
  // A missing row gives an empty object, so a test can tell it from a row with empty fields.
  Json artifact(const std::string& job_id, const std::string& role) {
    core::Connection conn = app().db.open();
    return conn.query_one("SELECT * FROM job_artifacts WHERE job_id = ? AND role = ? AND page_num = 1", {job_id, role})
        .value_or(Json::object());
  }
  Json row(const std::string& id) {
    core::Connection conn = app().db.open();
    return conn.query_one("SELECT * FROM unassigned_isi WHERE id = ?", {id}).value_or(Json::object());
  }

  // Anything but "GET" is sent as a POST, whatever the method's text says.
  Reply call(const std::string& method, const std::string& path, const Json& body = nullptr) {
    if (!started_) {
      ta_.start();
      started_ = true;
    }
    auto c = ta_.client();
    // The origin is the server's own address, as a page served by the app would send it.
    httplib::Headers h = {{"Origin", "http://127.0.0.1:" + std::to_string(ta_.port())}};
    auto r = method == "GET" ? c->Get(path, h) : c->Post(path, h, body.dump(), "application/json");
    Reply out;
    if (!r) return out;
    out.status = r->status;
    // Parsing without exceptions: a body that isn't JSON becomes a discarded value and the status
    // can still be checked.
    out.body = Json::parse(r->body, nullptr, false);
    return out;
  }

  test::TestApp ta_;
  fs::path out_, hmi_;
  bool started_ = false;
};

}  // namespace tollmark::rip
