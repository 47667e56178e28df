#pragma once
// A file system kept wholly in memory (as leveldb's memenv), for unit tests of code that reaches
// the disk only through its FileSystem: no temporary folder, nothing left on the disk, the same
// errno values a local disk gives (ENOENT, EEXIST, ENOTDIR, EISDIR, ENOTEMPTY). It starts with the
// root folder only; names are taken as absolute (a relative one below the current folder) and
// lexically normal. No symbolic links; a hard link shares its file's content. Syncs do nothing:
// nothing is lost. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::test {

class MemoryFileSystem : public platform::FileSystem {
 public:
  MemoryFileSystem();

  std::error_code open_for_writing(const std::filesystem::path& path, platform::OpenFor how, int mode,
                                   std::unique_ptr<platform::WritableFile>& file) override;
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
  std::error_code open_for_reading(const std::filesystem::path& path, std::unique_ptr<platform::ReadableFile>& file) override;
  std::error_code status(const std::filesystem::path& path, platform::FileStatus& status) override;
  std::error_code link_status(const std::filesystem::path& path, platform::FileStatus& status) override;
  std::error_code list_folder(const std::filesystem::path& dir, std::vector<platform::FolderEntry>& entries) override;
  // A name's real path is its absolute, lexically normal form (there are no links to follow).
  std::error_code real_path(const std::filesystem::path& path, std::filesystem::path& real) override;
  // The disk's size is what set_space gave (a large empty disk until then), whatever the files hold.
  std::error_code free_space(const std::filesystem::path& path, platform::SpaceInfo& space) override;
  std::error_code database_change(const std::filesystem::path& path, platform::DatabaseChange change) override;
  void set_space(const platform::SpaceInfo& space);

  // One file's content and what stat(2) would tell of it; shared by its names.
  struct File {
    std::string bytes;
    int mode = 0644;
    std::filesystem::file_time_type write_time, access_time;
    uint64_t inode = 0;
  };

 private:
  struct Node {
    bool folder = false;
    std::shared_ptr<File> file;  // a file's; null for a folder
    int mode = 0755;             // a folder's
    uint64_t inode = 0;          // a folder's
    std::filesystem::file_time_type write_time, access_time;  // a folder's
  };

  // The error of a new name at `path` (its parent is no folder), or none.
  std::error_code parent_error(const std::filesystem::path& path) const;
  std::error_code rename_as(const std::filesystem::path& from, const std::filesystem::path& to, bool only_new);
  std::shared_ptr<File> new_file(int mode);
  bool has_children(const std::filesystem::path& dir) const;

  std::shared_ptr<std::mutex> mu_;  // shared with the open files
  std::map<std::filesystem::path, Node> nodes_;  // by absolute, lexically normal name
  uint64_t next_inode_ = 1;
  platform::SpaceInfo space_{uint64_t{1} << 40, uint64_t{1} << 40, uint64_t{1} << 40};
};

// What temp_dir.hpp's write_file and read_text do on the machine's disk, on any FileSystem: writes
// a file (making its folders; a failure throws, which fails the test) and returns its path; reads
// a whole file ("" when it cannot be read).
std::filesystem::path write_file(platform::FileSystem& files, const std::filesystem::path& path, const std::string& content);
std::string read_text(platform::FileSystem& files, const std::filesystem::path& path);

}  // namespace tollmark::test
