#pragma once
// A connection to an SQLite database file, its prepared statements and transactions.
//
// Every open sets a busy timeout of 5000 ms and the WAL journal. Values from outside are always
// bound, never spliced into SQL; an identifier that must be spliced goes through quote_ident.
// A Connection (and its Statements) belongs to one thread at a time; open one per thread or task.
// Failures of the SQLite library are thrown as core::DbError.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/json.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::core {

class StatementCache;

constexpr int BUSY_TIMEOUT_MS = 5000;  // how long a statement waits for another writer
constexpr size_t IN_CHUNK = 500;       // ids per IN (...) list
// Prepared statements a connection keeps for reuse, by their SQL text (the least recently used
// one at rest gives way to a new text).
constexpr size_t KEPT_STATEMENTS_MAX = 32;

// An SQLite failure: the library's extended result code and message.
class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  // The file is damaged or is not a database (SQLITE_CORRUPT / SQLITE_NOTADB).
  bool corrupt() const;
  // Another connection held the lock past the busy timeout (SQLITE_BUSY / SQLITE_LOCKED).
  bool busy() const;
  // The disk (or quota) is full (SQLITE_FULL, or an I/O error whose errno says so).
  bool disk_full() const;
  // The file could not be written or read for another reason (any I/O error, a read-only file).
  bool write_failed() const;

 private:
  int code_;
};

struct Blob {
  std::string bytes;
};

// One bindable value: NULL, integer, real, text or blob. Json values bind by type (bool as 0/1;
// objects and arrays as their JSON text).
class Value {
 public:
  enum class Kind { Null, Integer, Real, Text, Blob };
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : kind_(Kind::Integer), i_(v ? 1 : 0) {}
  Value(int v) : kind_(Kind::Integer), i_(v) {}
  Value(unsigned v) : kind_(Kind::Integer), i_(v) {}
  Value(long v) : kind_(Kind::Integer), i_(v) {}
  Value(long long v) : kind_(Kind::Integer), i_(v) {}
  Value(unsigned long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  Value(unsigned long long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  Value(double v) : kind_(Kind::Real), d_(v) {}
  Value(const char* v) : kind_(v ? Kind::Text : Kind::Null), s_(v ? v : "") {}
  Value(std::string v) : kind_(Kind::Text), s_(std::move(v)) {}
  Value(std::string_view v) : kind_(Kind::Text), s_(v) {}
  Value(const std::filesystem::path& v) : kind_(Kind::Text), s_(v.string()) {}
  Value(Blob v) : kind_(Kind::Blob), s_(std::move(v.bytes)) {}
  Value(const Json& v);
  template <typename T>
  Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return i_; }
  double real() const { return d_; }
  const std::string& text() const { return s_; }

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
};

// Column storage classes as SQLite reports them.
enum class ColumnType { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

// A prepared statement. One from Connection::prepare (and the statements of query, execute, ...)
// is the connection's kept statement for that SQL text: its end resets it, clears its bindings
// and gives it back for the next use on the connection, instead of finalizing it.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds by 1-based index, or by name including its prefix (":id", "@id", "$id").
  // Throws DbError for an index or name the statement does not have.
  Statement& bind(int index, const Value& value);
  Statement& bind(std::string_view name, const Value& value);
  // Binds column `col` of the current row of `other` unchanged (type and bytes).
  Statement& bind_from(int index, const Statement& other, int col);
  // Binds the values to parameters 1..n in order.
  Statement& bind_all(const std::vector<Value>& values);
  // Binds every member of an object to the parameter named ":<key>" (members without one are skipped).
  Statement& bind_named(const Json& object);

  // Runs one step: true when a row is ready, false when done. Throws DbError on failure.
  bool step();
  // Runs to completion, ignoring rows; returns the number of rows changed.
  int64_t run();
  void reset();           // ready to run again with the same bindings
  void clear_bindings();  // all parameters back to NULL

  int column_count() const;
  std::string column_name(int col) const;
  ColumnType column_type(int col) const;
  bool is_null(int col) const;
  int64_t get_int64(int col) const;
  int get_int(int col) const;
  double get_double(int col) const;
  std::string get_text(int col) const;  // "" for NULL
  // The bytes of a text or blob column (a number as its text), valid until the next step, reset
  // or column read of the same column; empty for NULL.
  std::string_view get_bytes(int col) const;
  std::optional<std::string> get_optional_text(int col) const;
  std::optional<int64_t> get_optional_int64(int col) const;
  Blob get_blob(int col) const;
  Json get_json(int col) const;  // null, integer, number or string; a blob as its bytes in a string
  // The current row as an object keyed by column names, in column order.
  Json row_json() const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> kept)
      : db_(db), stmt_(stmt), kept_(std::move(kept)) {}
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> kept_;  // the connection's kept statements, when this is one of them
};

struct OpenOptions {
  bool create = true;     // create the file (mode 0600) when missing
  bool read_only = false;
  bool wal = true;        // switch the journal to WAL (skipped when read_only)
  bool uri = false;       // the path text is a "file:" URI (query parameters such as mode=ro apply)
  int busy_timeout_ms = BUSY_TIMEOUT_MS;
  // The file layer to open with (CheckedVfs::name(), the App's through Database::options()); null:
  // SQLite's own.
  const char* vfs = nullptr;

  // An existing file opened as it is: never created, journal mode left alone.
  static OpenOptions existing() { return {false, false, false, false, BUSY_TIMEOUT_MS}; }
  // A new or existing file whose journal mode is left alone.
  static OpenOptions plain() { return {true, false, false, false, BUSY_TIMEOUT_MS}; }
  // The same options on the file layer `layer`.
  OpenOptions on(const char* layer) const {
    OpenOptions o = *this;
    o.vfs = layer;
    return o;
  }
};

// How many commits the connections of this process have made, counted before each commit and
// again once a commit to a WAL database is visible. Caches of database reads keep the count read
// before their reading and trust it while the count stays the same. A replacement of a pool's file
// content (ConnectionPool::begin_replacement) counts as well, at its start and at its end. Commits
// by other processes are not counted.
uint64_t commit_count();

// From the stop on, the program's write-ahead logs stay as they are: a connection that closes
// does not fold its log into the database file, and no commit does, so that a stop waits on no
// disk for it (a disk busy with gigabytes held that sync for seconds). Every commit is in its log,
// synced, already; the next open reads the log. Safe from any thread. (`false` folds them again,
// for tests that run on after it.)
void leave_logs_to_next_open(bool leave = true);

class ConnectionPool;

// What identifies the contents of a database file between two looks: a handle kept idle is only
// handed out again while these are unchanged (so a file replaced, restored or written by another
// program is opened afresh).
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

class Connection {
 public:
  // Opens the file; throws DbError when it cannot be opened or its journal mode cannot be set
  // (a file that is not a database fails here).
  explicit Connection(const std::filesystem::path& path, const OpenOptions& options = {});
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements without parameters.
  void exec(std::string_view sql);
  // The statement for `sql`, prepared once per connection and kept (see Statement): a statement
  // must end before its connection closes for the connection to go back to its pool.
  Statement prepare(std::string_view sql);
  // Prepares, binds in order and runs to completion; returns the number of rows changed.
  int64_t execute(std::string_view sql, const std::vector<Value>& params = {});
  // Every row as an object keyed by column names.
  std::vector<Json> query(std::string_view sql, const std::vector<Value>& params = {});
  // The first row, or nullopt.
  std::optional<Json> query_one(std::string_view sql, const std::vector<Value>& params = {});
  // The first column of the first row, or nullopt when there is no row.
  std::optional<Json> scalar(std::string_view sql, const std::vector<Value>& params = {});

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool in_transaction() const;
  bool table_exists(std::string_view table);
  std::vector<std::string> table_columns(std::string_view table);

  const std::filesystem::path& path() const { return path_; }
  // The file as the library names it (absolute; "" for a database in memory).
  std::string file_name() const;
  sqlite3* handle() const { return db_; }
  // Closes now (the destructor does the same); safe to call twice. A connection taken from a
  // pool goes back to it instead when it is idle (no transaction, no statement) and its file is
  // unchanged since it was taken.
  void close();

  // A connection with the default options on the file layer `vfs`, taken from `pool` when it holds
  // an idle one to the same, unchanged file; given back to it on close.
  // While the pool's file is being replaced, waits for that to end first (see
  // ConnectionPool::begin_replacement).
  static Connection pooled(const std::filesystem::path& path, const std::shared_ptr<ConnectionPool>& pool, const char* vfs = nullptr);

 private:
  Connection() = default;
  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  std::shared_ptr<ConnectionPool> pool_;
  platform::FileSystem* files_ = nullptr;  // what stamps the file of a pooled connection (its layer's)
  FileStamp stamp_;
  uint64_t generation_ = 0;  // the pool's generation when this connection was handed out
  std::shared_ptr<StatementCache> kept_;  // travels with the library handle, into the pool and out
};

// How long a new connection waits for a replacement of the file's content to end before it fails
// as busy (the reply is then "try again", never a failure of the request's own).
constexpr int REPLACEMENT_WAIT_MS = BUSY_TIMEOUT_MS;

// Idle connections (default options) kept open for reuse, at most `max_idle` of them, so that a
// request does not pay for opening the file and reading its schema. Safe from any thread; each
// connection is used by one thread at a time.
class ConnectionPool {
 public:
  explicit ConnectionPool(size_t max_idle) : max_idle_(max_idle) {}
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Closes every idle connection (before the file is moved, replaced or deleted).
  void close_idle();
  size_t idle_count() const;

  // Marks the time the file's whole content is replaced. While the returned object lives, new
  // pooled connections wait (up to REPLACEMENT_WAIT_MS, then DbError with SQLITE_BUSY), except on
  // the thread that made it; the idle connections are closed, and connections handed out before
  // are closed instead of kept when they come back. One replacement at a time: a second waits.
  class Replacement {
   public:
    explicit Replacement(ConnectionPool& pool);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

   private:
    ConnectionPool& pool_;
  };

 private:
  friend class Connection;
  struct Idle {
    sqlite3* db;
    std::shared_ptr<StatementCache> kept;
    std::string path;
    FileStamp stamp;
  };
  std::optional<Idle> take(const std::string& path, const FileStamp& stamp);
  bool give_back(sqlite3* db, const std::shared_ptr<StatementCache>& kept, const std::string& path, const FileStamp& stamp,
                 uint64_t generation);
  // Waits while another thread replaces the file; returns the generation to hand out.
  uint64_t wait_for_replacement();

  const size_t max_idle_;
  mutable std::mutex mu_;
  std::condition_variable replaced_;
  std::vector<Idle> idle_;
  bool replacing_ = false;
  std::thread::id replacer_;
  uint64_t generation_ = 0;
};

// BEGIN IMMEDIATE on construction (or a deferred BEGIN when `immediate` is false); rolls back in
// the destructor unless commit() ran.
class Transaction {
 public:
  explicit Transaction(Connection& conn, bool immediate = true);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();
  void rollback();

 private:
  Connection& conn_;
  bool open_ = false;
};

// An identifier quoted for SQL: wrapped in double quotes, inner quotes doubled.
std::string quote_ident(std::string_view name);

// Splits ids into chunks of at most `size` for IN (...) lists.
template <typename T>
std::vector<std::vector<T>> chunked(const std::vector<T>& ids, size_t size = IN_CHUNK) {
  std::vector<std::vector<T>> out;
  for (size_t i = 0; i < ids.size(); i += size) {
    out.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                     ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + size)));
  }
  return out;
}

// "?,?,?" with n placeholders.
std::string placeholders(size_t n);

}  // namespace tollmark::core
