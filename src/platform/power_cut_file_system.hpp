#pragma once
// A file system that remembers what was synced, over another one, so a test can cut the power at a
// moment it picks and start the program on what a real cut would leave (as leveldb's fault
// injection Env does): in-process tests through an App, and the whole program through its
// test-only power cut (app/test_disk_faults.hpp). What it remembers, of the changes below the folders
// it journals (every change, when it is given none):
// - for each file written through it, its content at its last sync (a file it saw first when it
//   was there already: that content; a file it created: empty until synced);
// - for each folder, the names created (files, folders) and renamed in or out since the folder's
//   last sync.
// cut_power() then cuts every file back to its synced content and undoes every name change a
// folder never synced, newest first: a new file or folder is gone; a rename whose target's folder
// was not synced puts back what the target held (or nothing), and one whose source's folder was not
// synced puts the moved file back under its first name (both: the rename is undone); a new link
// is gone as a new file is. A removal whose folder was not synced since is undone too: the removed
// file (with its content at its last sync), or the removed tree, is back. Only what goes through it is seen: a file changed behind its
// back keeps, for the cut, what it held when first seen.
//
// The job database's files are written by SQLite itself, which only asks database_change() before
// each write, truncation and sync: they are modelled by content, as the file at its last sync
// (read when SQLite asks for the sync, after its writes); their names (SQLite creates and removes
// its journals itself) count as durable, and the first sync of a journal (-wal, -journal) syncs
// its folder too, as SQLite does for a journal it created.
//
// After the cut the machine is off: every change, wherever it is, is refused with EIO (so the program
// still running writes nothing more) until power_on(), from which on what is on the disk counts as
// synced. What it holds is what a cut would need: a file synced and not changed since, and not open,
// is read again from the disk when it is next changed. Safe from any thread. Meant for tests alone:
// the program makes one only in its test-only power cut, which a shipped build refuses.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::platform {

// The most content the journal holds for what a cut may put back (removed files, files a rename
// replaced, closed files written since their sync): beyond it the oldest such changes are taken as
// having reached the disk (a disk may write any change back before a cut), and a removal or a
// replacement larger than the bound itself is never journaled. Open files and the database's files
// are held whatever their size (a cut needs their synced content).
inline constexpr uint64_t POWER_CUT_JOURNAL_MAX_BYTES = 64ull << 20;

class PowerCutFileSystem : public FileSystemWrapper {
 public:
  // What it could not do as a cut must (put a file back, undo a name): told, never thrown.
  using Failure = std::function<void(const std::string&)>;
  // `journaled`: the folders whose changes a cut may undo (none: every change it is given).
  // `failed`: told each failure of a cut (default: the program's log).
  // `max_held`: the journal's bound (a test gives a smaller one).
  explicit PowerCutFileSystem(std::shared_ptr<FileSystem> target = local_file_system(), std::vector<std::filesystem::path> journaled = {},
                              Failure failed = {}, uint64_t max_held = POWER_CUT_JOURNAL_MAX_BYTES);

  // The bytes of content it holds now for a cut.
  uint64_t held_bytes();

  // Makes the disk what a power cut now would leave, and refuses every change from now on.
  void cut_power();
  // Cuts the power when the program next opens `file` for writing, or a temporary file for it
  // (a name beside it that begins with its name and a dot), before the open: for a moment inside a
  // change that no reply marks (what a start does).
  void cut_power_before_writing(const std::filesystem::path& file);
  // Takes changes again; what is on the disk now is what was synced.
  void power_on();

  std::error_code open_for_writing(const std::filesystem::path& path, OpenFor how, int mode,
                                   std::unique_ptr<WritableFile>& file) override;
  std::error_code reserve_file(const std::filesystem::path& path, uint64_t length) override;
  std::error_code make_folder(const std::filesystem::path& dir) override;
  std::error_code remove(const std::filesystem::path& path) override;
  std::error_code remove_tree(const std::filesystem::path& path) override;
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code sync_folder(const std::filesystem::path& dir) override;
  std::error_code copy_write_time(const std::filesystem::path& from, const std::filesystem::path& path) override;
  std::error_code link(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code set_mode(const std::filesystem::path& path, int mode) override;
  std::error_code set_times(const std::filesystem::path& path, std::filesystem::file_time_type access,
                            std::filesystem::file_time_type write) override;
  std::error_code database_change(const std::filesystem::path& path, DatabaseChange change) override;

  // One file it follows: where it is now (empty once removed or replaced) and what a cut leaves.
  struct Tracked {
    std::filesystem::path path;
    ino_t inode = 0;  // which file it is (another file may take its name)
    std::string synced;  // the content at its last sync
    bool changed = false;  // written or truncated since
    bool synced_once = false;  // a database file: synced at least once
    bool database = false;     // one of the job database's files (kept: SQLite writes it all day)
  };
  // For its open files: the file was synced / written; false when the power is off.
  bool file_synced(const std::shared_ptr<Tracked>& file);
  bool file_written(const std::shared_ptr<Tracked>& file);

 private:
  // A rename (`only_new`: one that never replaces), as a power cut may undo it.
  std::error_code rename_as(const std::filesystem::path& from, const std::filesystem::path& to, bool only_new);
  // A change of names not yet synced in both folders it touches.
  struct NameChange {
    bool renamed = false;      // a rename; else a new file or folder at `to`, or a removal
    bool removed = false;      // a removal of `to`: what was there is in `removed_folders` and `removed_files`
    std::filesystem::path from, to;
    bool to_synced = false;    // the folder of `to` was synced since
    bool from_synced = false;  // the folder of `from` was synced since (a new name has none)
    bool folder = false;       // the name is a folder's
    bool replaced = false;     // the rename replaced a file at `to`, whose content was `replaced_content`
    std::string replaced_content;
    std::shared_ptr<Tracked> moved;  // the renamed file
    std::vector<std::filesystem::path> removed_folders;  // outermost first
    std::vector<std::pair<std::filesystem::path, std::string>> removed_files;  // with their synced content
  };

  static NameChange created(const std::filesystem::path& path, bool folder);  // a new name
  std::shared_ptr<Tracked> tracked_at(const std::filesystem::path& path);  // null when not followed
  std::shared_ptr<Tracked> follow(const std::filesystem::path& path);      // followed from its content now
  void forget_below(const std::filesystem::path& path);
  NameChange removed(const std::filesystem::path& path);  // what a removal of `path` takes away
  std::error_code removal(const std::filesystem::path& path, bool tree);  // remove(), remove_tree()
  void undo(const NameChange& change);
  void put(const std::filesystem::path& path, const std::string& content);
  void cut();  // cut_power() with the lock held
  void folder_synced(const std::filesystem::path& dir);

  bool cuts_at(const std::filesystem::path& path) const;  // the armed cut is for `path`
  bool journals(const std::filesystem::path& path) const;  // a change of `path` is one a cut may undo
  void prune();  // drops the records a cut needs no more, then keeps the rest within the bound
  uint64_t held() const;  // held_bytes() with the lock held
  void settle();  // takes the oldest changes as reached the disk until what it holds is within the bound
  uint64_t bytes_at(const std::filesystem::path& path) const;  // of the regular files at or below `path`
  std::string content(const std::filesystem::path& path);  // what the file holds now ("" when it cannot be read)
  void failed(const std::string& what);

  const std::vector<std::filesystem::path> journaled_;
  const Failure failed_;
  const uint64_t max_held_;

  std::mutex mu_;
  bool powered_ = true;
  std::filesystem::path cut_before_;  // empty: no cut armed
  std::vector<std::shared_ptr<Tracked>> files_;
  std::vector<NameChange> names_;  // oldest first
};

}  // namespace tollmark::platform
