// The SQLite adapter: the only place (with the backup and salvage code) that includes sqlite3.h.
#include "core/connection.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/checked_vfs.hpp"
#include "core/row_changes.hpp"
#include "core/sqlite_library.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/write_error.hpp"
#include "util/text.hpp"

namespace tollmark::core {

namespace {

constexpr int DB_FILE_MODE = 0600;  // the database holds job data: owner only

// The message is SQLite's own text, as callers show and log it ("database is locked", ...).
[[noreturn]] void raise(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db ? sqlite3_extended_errcode(db) : rc;
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  // A write the disk refused for want of space is a full disk, whatever step of SQLite met it.
  if (db && (code & 0xff) == SQLITE_IOERR && platform::is_disk_full(std::error_code(sqlite3_system_errno(db), std::generic_category())))
    code = SQLITE_FULL;
  // SQLite's text is one for every I/O error ("disk I/O error"): the code says which step.
  if ((code & 0xff) == SQLITE_IOERR && code != SQLITE_IOERR) msg += " (" + std::to_string(code) + ")";
  throw DbError(code, msg);
}

// Creates the file with owner-only permissions so SQLite (and its -wal/-shm files) inherit them,
// through the file system of the layer the connection opens on. A failure is left to the open,
// which meets the same disk and says so as a DbError.
void create_private_file(platform::FileSystem& files, const std::filesystem::path& path) {
  if (platform::exists(files, path)) return;
  if (path.has_parent_path() && platform::make_folders(files, path.parent_path())) return;
  std::unique_ptr<platform::WritableFile> file;
  if (files.open_for_writing(path, platform::OpenFor::new_file, DB_FILE_MODE, file) || !file) return;
  (void)file->close();  // an empty file: nothing of it to lose
}

}  // namespace

bool DbError::corrupt() const {
  int primary = code_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool DbError::disk_full() const { return (code_ & 0xff) == SQLITE_FULL; }

bool DbError::write_failed() const {
  // Every I/O error, whatever step of SQLite met it (a read of a page, the WAL index, a lock, a
  // write after an earlier one failed): the statement did not take, and nothing of it is there.
  const int primary = code_ & 0xff;
  return primary == SQLITE_READONLY || primary == SQLITE_IOERR;
}

bool DbError::busy() const {
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Value::Value(const Json& v) {
  if (v.is_null()) return;
  if (v.is_boolean()) {
    kind_ = Kind::Integer;
    i_ = v.get<bool>() ? 1 : 0;
  } else if (v.is_number_integer()) {
    kind_ = Kind::Integer;
    i_ = v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
  } else if (v.is_number_float()) {
    kind_ = Kind::Real;
    d_ = v.get<double>();
  } else if (v.is_string()) {
    kind_ = Kind::Text;
    s_ = v.get<std::string>();
  } else if (v.is_binary()) {
    kind_ = Kind::Blob;
    const auto& bin = v.get_binary();
    s_.assign(bin.begin(), bin.end());
  } else {
    kind_ = Kind::Text;
    s_ = util::py_dumps(v);
  }
}

// ---- Statement ----

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    raise(db, rc);
  }
}

// ---- StatementCache ----

// The kept statements of one library handle. Used by the thread that holds the handle's
// connection, like the handle itself.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The kept statement for `sql` when one is at rest, else a new one, kept when there is room (or
  // a statement at rest to drop for it). `kept` says whether it is to be given back.
  sqlite3_stmt* lease(std::string_view sql, bool& kept) {
    kept = false;
    if (!closed_) {
      for (auto& e : entries_) {
        if (!e.leased && e.sql == sql) {
          e.leased = true;
          e.used = ++clock_;
          ++leased_;
          kept = true;
          return e.stmt;
        }
      }
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      closed_ ? 0 : SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      raise(db_, rc);
    }
    if (closed_ || !stmt) return stmt;  // nothing to keep (a text of comments only prepares to none)
    Entry* slot = nullptr;
    if (entries_.size() < KEPT_STATEMENTS_MAX) {
      slot = &entries_.emplace_back();
    } else {
      for (auto& e : entries_)
        if (!e.leased && (!slot || e.used < slot->used)) slot = &e;
      if (!slot) return stmt;  // every kept statement is in use: this one ends with its use
      sqlite3_finalize(slot->stmt);
    }
    slot->sql.assign(sql);
    slot->stmt = stmt;
    slot->leased = true;
    slot->used = ++clock_;
    ++leased_;
    kept = true;
    return stmt;
  }

  // A kept statement back from its use: reset, its bindings cleared (finalized once the handle
  // closed meanwhile).
  void give_back(sqlite3_stmt* stmt) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->stmt != stmt) continue;
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      it->leased = false;
      --leased_;
      if (closed_) {
        sqlite3_finalize(stmt);
        entries_.erase(it);
      }
      return;
    }
    sqlite3_finalize(stmt);
  }

  // No statement of the handle is in use: every one it has is a kept one at rest.
  bool at_rest() const {
    if (leased_ != 0) return false;
    size_t n = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st))
      if (++n > entries_.size()) return false;
    return n == entries_.size();
  }

  // Before the handle closes: the statements at rest are finalized, those in use when their use ends.
  void close() {
    closed_ = true;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->leased) {
        ++it;
      } else {
        sqlite3_finalize(it->stmt);
        it = entries_.erase(it);
      }
    }
  }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool leased = false;
    uint64_t used = 0;
  };
  sqlite3* db_;
  std::vector<Entry> entries_;  // at most KEPT_STATEMENTS_MAX
  uint64_t clock_ = 0;
  size_t leased_ = 0;
  bool closed_ = false;
};

void Statement::release() {
  if (!stmt_) return;
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (auto kept = std::move(kept_)) kept->give_back(stmt);
  else sqlite3_finalize(stmt);
}

Statement::~Statement() { release(); }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)), kept_(std::move(other.kept_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Statement& Statement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  switch (value.kind()) {
    case Value::Kind::Null: rc = sqlite3_bind_null(stmt_, index); break;
    case Value::Kind::Integer: rc = sqlite3_bind_int64(stmt_, index, value.integer()); break;
    case Value::Kind::Real: rc = sqlite3_bind_double(stmt_, index, value.real()); break;
    case Value::Kind::Text:
      rc = sqlite3_bind_text64(stmt_, index, value.text().data(), value.text().size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case Value::Kind::Blob:
      rc = sqlite3_bind_blob64(stmt_, index, value.text().data(), value.text().size(),
                               SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) raise(db_, rc);
  return *this;
}

Statement& Statement::bind(std::string_view name, const Value& value) {
  std::string key(name);
  int index = sqlite3_bind_parameter_index(stmt_, key.c_str());
  if (index == 0) throw DbError(SQLITE_RANGE, "no parameter named " + key);
  return bind(index, value);
}

Statement& Statement::bind_from(int index, const Statement& other, int col) {
  int rc = sqlite3_bind_value(stmt_, index, sqlite3_column_value(other.stmt_, col));
  if (rc != SQLITE_OK) raise(db_, rc);
  return *this;
}

Statement& Statement::bind_all(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

Statement& Statement::bind_named(const Json& object) {
  if (!object.is_object()) return *this;
  for (const auto& [key, val] : object.items()) {
    std::string name = ":" + key;
    int index = sqlite3_bind_parameter_index(stmt_, name.c_str());
    if (index > 0) bind(index, Value(val));
  }
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raise(db_, rc);
}

int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(db_);
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? name : "";
}

ColumnType Statement::column_type(int col) const {
  return static_cast<ColumnType>(sqlite3_column_type(stmt_, col));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::get_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
int Statement::get_int(int col) const { return sqlite3_column_int(stmt_, col); }
double Statement::get_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::get_text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  if (!p) return "";
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Statement::get_bytes(int col) const {
  const void* p = sqlite3_column_type(stmt_, col) == SQLITE_BLOB ? sqlite3_column_blob(stmt_, col)
                                                                 : static_cast<const void*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::optional<std::string> Statement::get_optional_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}

std::optional<int64_t> Statement::get_optional_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_int64(col);
}

Blob Statement::get_blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return Blob{std::string(static_cast<const char*>(p), static_cast<size_t>(n))};
}

Json Statement::get_json(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return get_int64(col);
    case SQLITE_FLOAT: return get_double(col);
    case SQLITE_TEXT: return get_text(col);
    case SQLITE_BLOB: return get_blob(col).bytes;
    default: return nullptr;
  }
}

Json Statement::row_json() const {
  Json row = Json::object();
  int n = column_count();
  for (int i = 0; i < n; ++i) row[column_name(i)] = get_json(i);
  return row;
}

// ---- Connection ----

namespace {

std::atomic<uint64_t> commits{0};
std::atomic<bool> logs_left{false};  // the stop began: logs are folded by the next open

// Before a commit of any connection: counted, so that a cache filled while the commit is under way
// is not taken for current once it is done (see commit_count()).
int count_commit_start(void* db) {
  commits.fetch_add(1);
  row_changes::committing(static_cast<sqlite3*>(db));
  return 0;  // let the commit go on
}

// After a commit to a WAL database: counted again, once the new data is visible. This hook takes
// the place of the library's automatic checkpoint, so it does the same: a checkpoint once the log
// holds 1000 pages or more.
int count_commit_done(void*, sqlite3* db, const char* name, int pages) {
  commits.fetch_add(1);
  row_changes::committed(db);
  if (pages >= 1000 && !logs_left.load()) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

void note_rollback(void* db) { row_changes::rolled_back(static_cast<sqlite3*>(db)); }

void note_row_change(void* db, int, const char*, const char* table, sqlite3_int64 rowid) {
  row_changes::row_changed(static_cast<sqlite3*>(db), table, rowid);
}

// Closes a library handle for good, its kept statements first.
void close_handle(sqlite3* db, const std::shared_ptr<StatementCache>& kept) {
  if (kept) kept->close();
  row_changes::closing(db);
  if (logs_left.load()) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db);
}

// The file system of a database file: its layer's, or the machine's own for a connection on none.
platform::FileSystem& stamp_files(const char* layer) {
  platform::FileSystem* files = layer_files(layer);
  return files ? *files : *platform::local_file_system();
}

// The stamp of a database file, or nullopt when it cannot be read.
std::optional<FileStamp> file_stamp(platform::FileSystem& files, const std::filesystem::path& path) {
  platform::FileStatus st;
  if (files.status(path, st)) return std::nullopt;
  FileStamp f;
  f.device = st.device;
  f.inode = st.inode;
  f.size = st.size;
  f.modified_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(st.write_time.time_since_epoch()).count();
  return f;
}

}  // namespace

uint64_t commit_count() { return commits.load(); }

void leave_logs_to_next_open(bool leave) { logs_left.store(leave); }

Connection::Connection(const std::filesystem::path& path, const OpenOptions& options) : path_(path) {
  library_start();
  int flags = SQLITE_OPEN_NOMUTEX;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  const char* layer = options.vfs;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) {
      flags |= SQLITE_OPEN_CREATE;
      // A connection on no layer of the program's (SQLite's own) is no App's: the file is made on
      // the machine's own file system, owner-only as every database file.
      if (!options.uri) {
        platform::FileSystem* files = layer_files(layer);
        create_private_file(files ? *files : *platform::local_file_system(), path);
      }
    }
  }
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, layer);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DbError(rc, msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  kept_ = std::make_shared<StatementCache>(db_);
  sqlite3_busy_timeout(db_, options.busy_timeout_ms);
  sqlite3_commit_hook(db_, count_commit_start, db_);
  sqlite3_wal_hook(db_, count_commit_done, nullptr);
  sqlite3_rollback_hook(db_, note_rollback, db_);
  sqlite3_update_hook(db_, note_row_change, db_);
  std::string mode;
  try {
    Statement st(db_, options.wal && !options.read_only ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode");
    if (st.step()) mode = util::to_lower(st.get_text(0));
  } catch (...) {
    close();
    throw;
  }
  row_changes::opened(db_, file_name(), mode == "wal");
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      pool_(std::move(other.pool_)),
      files_(other.files_),
      stamp_(other.stamp_),
      generation_(other.generation_),
      kept_(std::move(other.kept_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
    pool_ = std::move(other.pool_);
    files_ = other.files_;
    stamp_ = other.stamp_;
    generation_ = other.generation_;
    kept_ = std::move(other.kept_);
  }
  return *this;
}

void Connection::close() {
  if (!db_) return;
  sqlite3* db = std::exchange(db_, nullptr);
  std::shared_ptr<StatementCache> kept = std::move(kept_);
  if (pool_) {
    auto pool = std::move(pool_);
    // Only a connection at rest goes back: no open transaction, no statement in use, its file the
    // one it was taken for; a changed busy timeout is put back to the default.
    std::optional<FileStamp> now = file_stamp(*files_, path_);
    if (sqlite3_get_autocommit(db) != 0 && (!kept || kept->at_rest()) && now && *now == stamp_) {
      sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
      if (pool->give_back(db, kept, path_.string(), *now, generation_)) return;
    }
  }
  close_handle(db, kept);
}

Connection Connection::pooled(const std::filesystem::path& path, const std::shared_ptr<ConnectionPool>& pool, const char* vfs) {
  const uint64_t generation = pool ? pool->wait_for_replacement() : 0;
  platform::FileSystem& files = stamp_files(vfs);
  if (pool) {
    if (auto stamp = file_stamp(files, path)) {
      if (auto idle = pool->take(path.string(), *stamp)) {
        Connection c;
        c.db_ = idle->db;
        c.kept_ = std::move(idle->kept);
        c.path_ = path;
        c.pool_ = pool;
        c.files_ = &files;
        c.stamp_ = *stamp;
        c.generation_ = generation;
        return c;
      }
    }
  }
  Connection c(path, OpenOptions{}.on(vfs));
  if (pool) {
    // Stamped after the open: the open itself may create the file or switch it to WAL.
    if (auto stamp = file_stamp(files, path)) {
      c.pool_ = pool;
      c.files_ = &files;
      c.stamp_ = *stamp;
      c.generation_ = generation;
    }
  }
  return c;
}

ConnectionPool::Replacement::Replacement(ConnectionPool& pool) : pool_(pool) {
  {
    std::unique_lock lock(pool_.mu_);
    pool_.replaced_.wait(lock, [&] { return !pool_.replacing_; });
    pool_.replacing_ = true;
    pool_.replacer_ = std::this_thread::get_id();
    ++pool_.generation_;
  }
  // A replaced content counts as a commit, before and after, like any other change of the file's
  // content: what was read from the content before it is not taken for current afterwards.
  commits.fetch_add(1);
  note_content_replaced();
  pool_.close_idle();
}

ConnectionPool::Replacement::~Replacement() {
  {
    std::lock_guard lock(pool_.mu_);
    pool_.replacing_ = false;
    pool_.replacer_ = {};
    ++pool_.generation_;  // connections handed out during the replacement are not kept either
  }
  commits.fetch_add(1);
  note_content_replaced();
  pool_.replaced_.notify_all();
}

uint64_t ConnectionPool::wait_for_replacement() {
  std::unique_lock lock(mu_);
  if (replacing_ && replacer_ != std::this_thread::get_id() &&
      !replaced_.wait_for(lock, std::chrono::milliseconds(REPLACEMENT_WAIT_MS), [&] { return !replacing_; }))
    throw DbError(SQLITE_BUSY, "the job database is being replaced");
  return generation_;
}

ConnectionPool::~ConnectionPool() { close_idle(); }

void ConnectionPool::close_idle() {
  std::vector<Idle> idle;
  {
    std::lock_guard lock(mu_);
    idle.swap(idle_);
  }
  for (auto& i : idle) close_handle(i.db, i.kept);
}

size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

std::optional<ConnectionPool::Idle> ConnectionPool::take(const std::string& path, const FileStamp& stamp) {
  std::vector<Idle> stale;
  std::optional<Idle> found;
  {
    std::lock_guard lock(mu_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->path != path) {
        ++it;
      } else if (!(it->stamp == stamp)) {
        stale.push_back(std::move(*it));
        it = idle_.erase(it);
      } else if (!found) {
        found = std::move(*it);
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& i : stale) close_handle(i.db, i.kept);
  return found;
}

bool ConnectionPool::give_back(sqlite3* db, const std::shared_ptr<StatementCache>& kept, const std::string& path,
                               const FileStamp& stamp, uint64_t generation) {
  std::lock_guard lock(mu_);
  if (replacing_ || generation != generation_ || idle_.size() >= max_idle_) return false;
  idle_.push_back(Idle{db, kept, path, stamp});
  return true;
}

void Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    int code = sqlite3_extended_errcode(db_);
    throw DbError((code & 0xff) == (rc & 0xff) ? code : rc, msg);
  }
}

Statement Connection::prepare(std::string_view sql) {
  if (!kept_) return Statement(db_, sql);
  bool kept = false;
  sqlite3_stmt* stmt = kept_->lease(sql, kept);
  return Statement(db_, stmt, kept ? kept_ : nullptr);
}

int64_t Connection::execute(std::string_view sql, const std::vector<Value>& params) {
  Statement st = prepare(sql);
  st.bind_all(params);
  return st.run();
}

std::vector<Json> Connection::query(std::string_view sql, const std::vector<Value>& params) {
  Statement st = prepare(sql);
  st.bind_all(params);
  std::vector<Json> rows;
  while (st.step()) rows.push_back(st.row_json());
  return rows;
}

std::optional<Json> Connection::query_one(std::string_view sql, const std::vector<Value>& params) {
  Statement st = prepare(sql);
  st.bind_all(params);
  if (!st.step()) return std::nullopt;
  return st.row_json();
}

std::optional<Json> Connection::scalar(std::string_view sql, const std::vector<Value>& params) {
  Statement st = prepare(sql);
  st.bind_all(params);
  if (!st.step()) return std::nullopt;
  return st.get_json(0);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::table_exists(std::string_view table) {
  return scalar("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {table}).has_value();
}

std::string Connection::file_name() const {
  const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  return name ? name : "";
}

std::vector<std::string> Connection::table_columns(std::string_view table) {
  std::vector<std::string> cols;
  Statement st = prepare("SELECT name FROM pragma_table_info(?)");  // kept: compiled once per connection
  st.bind(1, table);
  while (st.step()) cols.push_back(st.get_text(0));
  return cols;
}

// ---- Transaction ----

Transaction::Transaction(Connection& conn, bool immediate) : conn_(conn) {
  conn_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

Transaction::~Transaction() {
  if (open_) {
    try {
      rollback();
    } catch (...) {  // a destructor: SQLite rolls back an open transaction when its connection closes
    }
  }
}

void Transaction::commit() {
  if (!open_) return;
  conn_.exec("COMMIT");
  open_ = false;
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  if (conn_.in_transaction()) conn_.exec("ROLLBACK");
}

// ---- helpers ----

std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

}  // namespace tollmark::core
