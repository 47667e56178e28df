#pragma once
// A file system that fails on purpose what a test names, over another one (as leveldb's test Env
// does), so tests can show how every caller copes with a full, read-only or failing disk without
// root or a mounted file system. A test gives it to the App it makes; nothing else is affected.
//
// A refusing error (EROFS, EACCES, EPERM) fails the open, as a read-only disk does; any other
// (ENOSPC, EIO, ...) lets the file be created and fails its first write, its sync or its close.
// The changes of names fail as the disk would: a new folder under every planned error (it takes
// room), a removal or a rename under every one but a full disk's (ENOSPC, EDQUOT); a folder's sync
// only under a failing disk's (EIO and the like); a link (a new name) as a new folder; a change of a
// mode or of times under every one but a full disk's (it takes no room). Reads fail
// only where a test names them. The database's file layer meets the folder rule.
// Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::test {

class FaultyFileSystem : public platform::FileSystemWrapper {
 public:
  explicit FaultyFileSystem(std::shared_ptr<platform::FileSystem> target = platform::local_file_system());

  // From now on, writes fail with `error` once `bytes` more bytes have been written in all (the
  // write that crosses the line is cut there), and the close of a file written past it fails too.
  void fail_writes_after(uint64_t bytes, int error);
  // The `n`-th file opened for writing from now on (1: the next one) fails with `error`; the
  // others are written as usual.
  void fail_nth_write(uint64_t n, int error);
  // Every change below `folder` (the folder given as the callers name it) fails with `error`.
  void fail_writes_under(const std::filesystem::path& folder, int error);
  // The same, with `folder` a disk of its own (a hot folder on another drive): a rename between it
  // and a folder outside answers EXDEV, as across mount points, so a move there is a copy.
  void fail_disk_at(const std::filesystem::path& folder, int error);
  // Every link from now on fails with `error` (EXDEV: a disk that cannot share files; ENOSPC: a full one).
  void fail_links(int error);
  // Every link from now on first calls `fn` with its names; an errno value it returns fails the link
  // (0 lets it be made).
  void before_link(std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> fn);
  // Every folder's sync from now on first calls `fn` with the folder; an errno value it returns
  // fails the sync (0 lets it be made), as a disk that fails under a flush.
  void before_folder_sync(std::function<int(const std::filesystem::path& dir)> fn);
  // Every change of a mode or of times from now on fails with `error` (EPERM: a file of another
  // owner; EROFS: a read-only disk), wherever it is.
  void fail_modes_and_times(int error);
  // Every read below `folder` (opening a file for reading, a look at a name's kind and size, a
  // listing) fails with `error`.
  void fail_reads_under(const std::filesystem::path& folder, int error);
  // The same for opening a file for reading alone: the looks and listings still answer, as for a
  // file this user may not read (in place of the other read faults).
  void fail_opens_under(const std::filesystem::path& folder, int error);
  // The same for opening files and listing folders, the looks at a name's kind and size still
  // answering: a folder this user may look at but not read.
  void fail_listings_under(const std::filesystem::path& folder, int error);
  // Every real path asked from now on first calls `fn` with the name (it may hold the caller there,
  // as a share that does not answer would); an errno value it returns fails the look (0 lets it be
  // made). The read faults leave real paths alone: a test of a read that fails is not turned into
  // one of a path that cannot be resolved.
  void before_real_path(std::function<int(const std::filesystem::path& path)> fn);
  // Every change of a database's files from now on (a write, a truncation, a sync) first calls `fn`
  // with its kind; an errno value it returns fails that change (0 lets it be made). A test counts
  // them to fail each step of a flow in turn.
  void before_database_change(std::function<int(platform::DatabaseChange change)> fn);
  // The free space every disk tells from now on (its size and free bytes that many too); nullopt:
  // the disk's own. Looks below a folder of fail_reads_under fail.
  void set_free_space(std::optional<uint64_t> bytes);
  // Writes and reads succeed again (the free space stays as set).
  void stop_failing();

  std::error_code open_for_writing(const std::filesystem::path& path, platform::OpenFor how, int mode,
                                   std::unique_ptr<platform::WritableFile>& file) override;
  std::error_code reserve_file(const std::filesystem::path& path, uint64_t length) override;
  std::error_code make_folder(const std::filesystem::path& dir) override;
  std::error_code remove(const std::filesystem::path& path) override;
  std::error_code remove_tree(const std::filesystem::path& path) override;
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code sync_folder(const std::filesystem::path& dir) override;
  std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code set_mode(const std::filesystem::path& path, int mode) override;
  std::error_code set_times(const std::filesystem::path& path, std::filesystem::file_time_type access,
                            std::filesystem::file_time_type write) override;
  std::error_code open_for_reading(const std::filesystem::path& path, std::unique_ptr<platform::ReadableFile>& file) override;
  std::error_code status(const std::filesystem::path& path, platform::FileStatus& status) override;
  std::error_code link_status(const std::filesystem::path& path, platform::FileStatus& status) override;
  std::error_code list_folder(const std::filesystem::path& dir, std::vector<platform::FolderEntry>& entries) override;
  std::error_code real_path(const std::filesystem::path& path, std::filesystem::path& real) override;
  std::error_code free_space(const std::filesystem::path& path, platform::SpaceInfo& space) override;
  std::error_code database_change(const std::filesystem::path& path, platform::DatabaseChange change) override;

  // For the files it opens: how many of `size` bytes may be written now; `err` set when the byte
  // budget runs out within them. And whether the budget has run out (its error in `err`).
  size_t allowed_bytes(size_t size, int& err);
  bool budget_spent(int& err);

 private:
  enum class Change { new_folder, removal, rename, folder_sync, stamp };
  int open_error(const std::filesystem::path& path);  // counts the open for fail_nth_write
  int change_error(const std::filesystem::path& path, Change change);
  int read_error(const std::filesystem::path& path, bool open = false, bool look = false);
  void fail_reads(const std::filesystem::path& folder, int error, bool opens_only, bool looks_answer);
  bool crosses_disks(const std::filesystem::path& from, const std::filesystem::path& to);

  std::mutex mu_;
  bool budget_on_ = false;
  uint64_t budget_ = 0;
  int budget_error_ = 0;
  uint64_t nth_ = 0;  // opens left before the failing one (0: off)
  int nth_error_ = 0;
  std::filesystem::path folder_;  // empty: off
  int folder_error_ = 0;
  bool own_disk_ = false;  // folder_ is a disk of its own
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> before_link_;  // empty: off
  std::function<int(const std::filesystem::path&)> before_folder_sync_;  // empty: off
  int stamp_error_ = 0;  // fails every mode and time change (0: off)
  std::filesystem::path read_folder_;  // empty: off
  int read_error_ = 0;
  bool opens_only_ = false;  // read_folder_ fails opens alone
  bool looks_answer_ = false;  // read_folder_ fails opens and listings, not looks
  std::function<int(const std::filesystem::path&)> before_real_path_;  // empty: off
  std::function<int(platform::DatabaseChange)> before_database_change_;  // empty: off
  std::optional<uint64_t> free_space_;  // nullopt: the disk's own
};

// Runs `ask` twice with the file (or folder) at `path` unreadable with EIO: once with every read
// below it failing, its look too (a disk or share that errs), once with its opens alone (a file
// this user may not read); `ask` is given which, for its trace. The faults stop after each run.
void while_unreadable(FaultyFileSystem& faults, const std::filesystem::path& path,
                      const std::function<void(const std::string& how)>& ask);

}  // namespace tollmark::test
