#pragma once
// The job database: where it lives and how to open it. Connections, statements and transactions
// are in core/connection.hpp; the schema and start-up checks in db/schema.hpp.
#include <filesystem>

#include "core/connection.hpp"

namespace tollmark::db {

class Database {
 public:
  Database() = default;
  explicit Database(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  void set_path(std::filesystem::path p) { path_ = std::move(p); }
  // A new connection to the database file (busy timeout and WAL set). Throws DbError.
  Connection connect() const { return Connection(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace tollmark::db
