#pragma once
// An App on a temporary program folder for the job database's own tests, with small helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {

class DbTest : public ::testing::Test {
 protected:
  DbTest() : app_(core::AppPaths{dir_.path(), dir_.path()}) {}
  core::App& app() { return app_; }
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path db_path() const { return dir_.path() / db::DB_FILE_NAME; }

  int64_t count(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto conn = db::get_db(app_);
    return conn.scalar(sql, params)->get<int64_t>();
  }

  TempDir dir_;
  core::App app_;
};

}  // namespace tollmark::test
