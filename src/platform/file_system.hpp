#pragma once
// The file system as the program changes it: every write, sync, new folder, removal and rename the
// program makes goes through one FileSystem object, which the App holds and hands to what writes
// (as leveldb's Env). The machine's own is local_file_system(); tests give the App one that wraps
// it and fails what they name, or forgets what was never synced, as a power cut would.
//
// Errors come back as errno values in the generic category (never text). Reads are not here: the
// program reads files directly.
// Every method is safe from any thread; one WritableFile is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

namespace tollmark::platform {

// One file open for writing.
class WritableFile {
 public:
  virtual ~WritableFile() = default;  // closes without checking when close() was not called
  // Writes up to `size` bytes at `offset`, or at the end when `offset` is null; the count written
  // in `done` (fewer than asked only with an error).
  virtual std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) = 0;
  // Flushes the file's content to the disk.
  virtual std::error_code sync() = 0;
  // Closes the file; called once, after which the object only waits for its destruction.
  virtual std::error_code close() = 0;
};

// How a file is opened for writing.
enum class OpenFor {
  replace,   // created, or truncated when there
  new_file,  // created; EEXIST when the name is taken
  existing,  // an existing file, its length and bytes kept
};

// What the database's file layer is about to do to one of its files.
enum class DatabaseChange { write, truncate, sync };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the file at `path` for writing, never through a symbolic link. `mode` gives the
  // permission bits of a new file (and of a replaced one); an existing file keeps its own.
  virtual std::error_code open_for_writing(const std::filesystem::path& path, OpenFor how, int mode,
                                           std::unique_ptr<WritableFile>& file) = 0;
  // Creates the new file `path` with `length` bytes reserved on disk (read as zero bytes until
  // written); on failure no file is left.
  virtual std::error_code reserve_file(const std::filesystem::path& path, uint64_t length) = 0;
  // Creates the one folder `dir` (its parent is there); EEXIST when the name is taken.
  virtual std::error_code make_folder(const std::filesystem::path& dir) = 0;
  // Removes the file, symbolic link or empty folder `path`.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;
  // Removes `path` and everything below it (never following a symbolic link).
  virtual std::error_code remove_tree(const std::filesystem::path& path) = 0;
  // Renames `from` to `to`, replacing a file there.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Renames `from` to `to` only when nothing has the name `to` (EEXIST then): never replaces.
  virtual std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Flushes the folder's entries (new names, renames, removals) to the disk.
  virtual std::error_code sync_folder(const std::filesystem::path& dir) = 0;
  // Sets the modification time of the file `path` to that of `from`.
  virtual std::error_code copy_write_time(const std::filesystem::path& from, const std::filesystem::path& path) = 0;
  // Asked by the job database's file layer (SQLite writes its files itself) before each change of
  // one of its files: an error refuses the change as the disk would. The machine's own refuses none.
  virtual std::error_code database_change(const std::filesystem::path& path, DatabaseChange change) = 0;
};

// The machine's own file system.
std::shared_ptr<FileSystem> local_file_system();

// A FileSystem that passes every call to another one; wrappers override what they change.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(std::shared_ptr<FileSystem> target) : target_(std::move(target)) {}
  std::error_code open_for_writing(const std::filesystem::path& path, OpenFor how, int mode,
                                   std::unique_ptr<WritableFile>& file) override {
    return target_->open_for_writing(path, how, mode, file);
  }
  std::error_code reserve_file(const std::filesystem::path& path, uint64_t length) override { return target_->reserve_file(path, length); }
  std::error_code make_folder(const std::filesystem::path& dir) override { return target_->make_folder(dir); }
  std::error_code remove(const std::filesystem::path& path) override { return target_->remove(path); }
  std::error_code remove_tree(const std::filesystem::path& path) override { return target_->remove_tree(path); }
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override { return target_->rename(from, to); }
  std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return target_->rename_new(from, to);
  }
  std::error_code sync_folder(const std::filesystem::path& dir) override { return target_->sync_folder(dir); }
  std::error_code copy_write_time(const std::filesystem::path& from, const std::filesystem::path& path) override {
    return target_->copy_write_time(from, path);
  }
  std::error_code database_change(const std::filesystem::path& path, DatabaseChange change) override {
    return target_->database_change(path, change);
  }

 protected:
  FileSystem& target() { return *target_; }

 private:
  std::shared_ptr<FileSystem> target_;
};

}  // namespace tollmark::platform
