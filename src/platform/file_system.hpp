#pragma once
// The file system as the program sees it: every write, sync, new folder, removal, rename, link,
// mode and time change the program makes, and the reads, listings and looks at a file's kind and size, its real
// path and its disk's free space that its answers depend on, go through one FileSystem object, which the App holds and hands to what uses files (as
// leveldb's Env). The machine's own is local_file_system(); tests give the App one that wraps it and
// fails what they name, or forgets what was never synced, as a power cut would, or one that keeps
// everything in memory.
//
// Errors come back as errno values in the generic category (never text).
// Every method is safe from any thread; one WritableFile or ReadableFile is used by one thread at a
// time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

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
  // Closes a file that is being given up, its content dropped first, so that the close does not
  // wait for the disk to take bytes no one will read (the name stays, empty, for whoever removes
  // it); called once instead of close(). Where dropping is not known, a plain close.
  virtual std::error_code discard() { return close(); }
};

// One file open for reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `size` bytes at `offset`; the count read in `done` (fewer at the end of the file).
  // A file without offsets (a pipe) is read in turn, whatever `offset` says.
  virtual std::error_code read(char* data, size_t size, uint64_t offset, size_t& done) = 0;
};

// What a name on disk is.
enum class FileKind { file, folder, link, other };

// A name's kind and size, as stat(2) tells them (a link followed, unless asked of a listing).
struct FileStatus {
  FileKind kind = FileKind::other;
  uint64_t size = 0;  // a file's length in bytes
  int mode = 0;       // the permission bits
  std::filesystem::file_time_type write_time{};
  std::filesystem::file_time_type access_time{};
  uint64_t device = 0, inode = 0;  // which file it is: two names of one file have the same pair
};

// One name in a folder and its kind (a link not followed).
struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::other;
};

// How a file is opened for writing.
enum class OpenFor {
  replace,   // created, or truncated when there
  new_file,  // created; EEXIST when the name is taken
  existing,  // an existing file, its length and bytes kept
};

// The size of the disk that holds a name and what is free on it, in bytes.
struct SpaceInfo {
  uint64_t capacity = 0;
  uint64_t free = 0;
  uint64_t available = 0;  // what this user may still write (less than free where the system keeps a reserve)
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
  // Makes `to` a second name of the file `from` (a hard link); EEXIST when the name is taken, EXDEV
  // (or EPERM, EMLINK, EOPNOTSUPP) when the disk cannot share the file there.
  virtual std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Sets the permission bits (07777) of the file or folder `path` (a link followed).
  virtual std::error_code set_mode(const std::filesystem::path& path, int mode) = 0;
  // Sets the access and modification times of the file or folder `path` (a link followed).
  virtual std::error_code set_times(const std::filesystem::path& path, std::filesystem::file_time_type access,
                                    std::filesystem::file_time_type write) = 0;

  // Opens the file at `path` for reading (a link followed).
  virtual std::error_code open_for_reading(const std::filesystem::path& path, std::unique_ptr<ReadableFile>& file) = 0;
  // The kind, size and time of what is at `path` (a link followed); ENOENT when nothing is there.
  virtual std::error_code status(const std::filesystem::path& path, FileStatus& status) = 0;
  // The same of the name itself: a link is told as a link.
  virtual std::error_code link_status(const std::filesystem::path& path, FileStatus& status) = 0;
  // The names in the folder `dir` (without "." and ".."), in no set order.
  virtual std::error_code list_folder(const std::filesystem::path& dir, std::vector<FolderEntry>& entries) = 0;
  // The path as it really is: made absolute, every link followed, "." and ".." resolved; the tail
  // of names that are not there yet kept as given (resolved by its text). An error of a look on
  // the way (EACCES, ELOOP, EIO, ...) is told, never taken for the path as given.
  virtual std::error_code real_path(const std::filesystem::path& path, std::filesystem::path& real) = 0;
  // The size of the disk that holds `path` and what is free on it.
  virtual std::error_code free_space(const std::filesystem::path& path, SpaceInfo& space) = 0;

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
  std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to) override { return target_->link(from, to); }
  std::error_code set_mode(const std::filesystem::path& path, int mode) override { return target_->set_mode(path, mode); }
  std::error_code set_times(const std::filesystem::path& path, std::filesystem::file_time_type access,
                            std::filesystem::file_time_type write) override {
    return target_->set_times(path, access, write);
  }
  std::error_code open_for_reading(const std::filesystem::path& path, std::unique_ptr<ReadableFile>& file) override {
    return target_->open_for_reading(path, file);
  }
  std::error_code status(const std::filesystem::path& path, FileStatus& status) override { return target_->status(path, status); }
  std::error_code link_status(const std::filesystem::path& path, FileStatus& status) override {
    return target_->link_status(path, status);
  }
  std::error_code list_folder(const std::filesystem::path& dir, std::vector<FolderEntry>& entries) override {
    return target_->list_folder(dir, entries);
  }
  std::error_code real_path(const std::filesystem::path& path, std::filesystem::path& real) override {
    return target_->real_path(path, real);
  }
  std::error_code free_space(const std::filesystem::path& path, SpaceInfo& space) override {
    return target_->free_space(path, space);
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
