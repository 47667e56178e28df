#pragma once
// The job database: where it lives and how to open it. Connections, statements and transactions
// are in core/connection.hpp; the schema and start-up checks in db/schema.hpp.
#include <filesystem>
#include <memory>

#include "core/connection.hpp"

namespace tollmark::db {

// Connections kept open for reuse; each holds at most SQLite's page cache of the file.
constexpr size_t IDLE_CONNECTIONS_MAX = 16;

class Database {
 public:
  Database() = default;
  explicit Database(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  void set_path(std::filesystem::path p) {
    pool_->close_idle();
    path_ = std::move(p);
  }
  // A connection to the database file (busy timeout and WAL set): an idle one when the file is
  // unchanged since it was last used, else a new one. Throws DbError.
  Connection connect() const { return Connection::pooled(path_, pool_); }
  // Closes the idle connections, before the file is moved, replaced or deleted.
  void close_idle() const { pool_->close_idle(); }
  // While the returned object lives, the file's content is being replaced as a whole: other threads'
  // new connections wait for the end (or fail as busy), and no connection of before is reused.
  std::unique_ptr<ConnectionPool::Replacement> begin_replacement() const {
    return std::make_unique<ConnectionPool::Replacement>(*pool_);
  }

 private:
  std::filesystem::path path_;
  std::shared_ptr<ConnectionPool> pool_ = std::make_shared<ConnectionPool>(IDLE_CONNECTIONS_MAX);
};

}  // namespace tollmark::db
