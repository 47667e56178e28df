#pragma once
// The job database: where it lives and how to open it. Connections, statements and transactions
// are in core/connection.hpp; the schema and start-up checks in db/schema.hpp.
#include <filesystem>
#include <memory>

#include "core/checked_vfs.hpp"
#include "core/connection.hpp"
#include "platform/file_system.hpp"

namespace tollmark::core {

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
  // The file system the database's files are written through (the App's): its connections and
  // every other connection the program opens to a database file of its own use it.
  void use_files(std::shared_ptr<platform::FileSystem> files) {
    pool_->close_idle();
    vfs_ = std::make_shared<CheckedVfs>(std::move(files));
  }
  // `o` on the database's file layer, for connections to its file or to another database file the
  // program writes (a backup, a salvage).
  OpenOptions options(OpenOptions o = {}) const { return o.on(vfs_ ? vfs_->name() : nullptr); }
  // A connection of its own (not pooled) to the database file with `o` on its file layer.
  Connection open(OpenOptions o = {}) const { return Connection(path_, options(o)); }
  // A connection to the database file (busy timeout and WAL set): an idle one when the file is
  // unchanged since it was last used, else a new one. Throws DbError.
  Connection connect() const { return Connection::pooled(path_, pool_, vfs_ ? vfs_->name() : nullptr); }
  // Closes the idle connections, before the file is moved, replaced or deleted.
  void close_idle() const { pool_->close_idle(); }
  // While the returned object lives, the file's content is being replaced as a whole: other threads'
  // new connections wait for the end (or fail as busy), and no connection of before is reused.
  std::unique_ptr<ConnectionPool::Replacement> begin_replacement() const {
    return std::make_unique<ConnectionPool::Replacement>(*pool_);
  }

 private:
  std::filesystem::path path_;
  std::shared_ptr<CheckedVfs> vfs_;  // declared before the pool, so the pool closes its idle connections first
  std::shared_ptr<ConnectionPool> pool_ = std::make_shared<ConnectionPool>(IDLE_CONNECTIONS_MAX);
};

}  // namespace tollmark::core
