#pragma once
// An App on a temporary program folder for the job database's own tests, with small helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {

class DbTest : public ::testing::Test {
 protected:
  DbTest() : app_(core::AppPaths{dir_.path(), dir_.path()}, files_) {}
  core::App& app() { return app_; }
  // The App's file system, which fails what a test names.
  FaultyFileSystem& faults() { return *files_; }
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path db_path() const { return dir_.path() / db::DB_FILE_NAME; }

  int64_t count(const std::string& sql, const std::vector<core::Value>& params = {}) {
    auto conn = db::get_db(app_);
    return conn.scalar(sql, params)->get<int64_t>();
  }

  TempDir dir_;
  std::shared_ptr<FaultyFileSystem> files_ = std::make_shared<FaultyFileSystem>();
  core::App app_;
};

}  // namespace tollmark::test
