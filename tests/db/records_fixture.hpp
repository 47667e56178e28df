#pragma once
// A TestApp with a migrated job database and helpers to seed job and artifact rows.
#include <gtest/gtest.h>

#include <string>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "support/test_app.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"
#include "util/time.hpp"
#include "web/languages.hpp"

namespace tollmark::test {

// Inserts `row` (column name to value) into `table` as it is: no defaults, no checks.
inline void insert_json_row(core::Connection& conn, const std::string& table, const Json& row) {
  std::string cols, marks;
  std::vector<core::Value> params;
  for (auto it = row.begin(); it != row.end(); ++it) {
    cols += (cols.empty() ? "" : ", ") + it.key();
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(it.value());
  }
  conn.execute("INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")", params);
}

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app().settings.set("printer_name", "Line A");
    db::init_db(app());
  }

  core::App& app() { return ta_.app(); }

  // Inserts a job row; `fields` override the defaults (id, timestamp, filename, status "ok").
  void insert_job(const Json& fields) {
    Json row{{"id", "job"}, {"timestamp", "2026-01-01 10:00:00"}, {"filename", "Card.pdf"}, {"status", "ok"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    insert_row("jobs", row);
  }

  // Inserts an artifact row with defaults for the NOT NULL columns.
  void insert_artifact(const Json& fields) {
    Json row{{"id", util::uuid4_hex().substr(0, 12)}, {"created_at", "2026-01-01 10:00:00"},
             {"updated_at", "2026-01-01 10:00:00"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    insert_row("job_artifacts", row);
  }

  void insert_row(const std::string& table, const Json& row) {
    auto conn = db::get_db(app());
    insert_json_row(conn, table, row);
  }

  Json job_row(const std::string& id) {
    auto conn = db::get_db(app());
    return conn.query_one("SELECT * FROM jobs WHERE id = ?", {id}).value_or(Json());
  }

  std::string local_ago(double seconds) { return util::format_local(util::now_epoch() - seconds); }

  TestApp ta_;
};

// The same, served on a free loopback port with the translations loaded, the RIP folder set to the
// test's folder; list() is the job list's first page as the pages ask it.
class ServedRecordsTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    app().settings.set("onyx_root", ta_.base_dir().string());
    web::load_translations(app());
    ta_.start();
  }

  Json list() {
    auto res = ta_.client()->Get("/api/jobs?limit=50");
    EXPECT_TRUE(res && res->status == 200);
    return res && res->status == 200 ? Json::parse(res->body) : Json();
  }
};

}  // namespace tollmark::test
