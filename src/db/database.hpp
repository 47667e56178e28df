#pragma once
// The job database: where it lives. Connections, statements and transactions are in
// db/connection.hpp; the schema in db/schema.hpp.
#include <filesystem>

namespace tollmark::db {

class Database {
 public:
  Database() = default;
  explicit Database(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  void set_path(std::filesystem::path p) { path_ = std::move(p); }

 private:
  std::filesystem::path path_;
};

}  // namespace tollmark::db
