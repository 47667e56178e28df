/*
 * Implements the FileSystem interface on Linux system calls, with std::filesystem for a few
 * operations. Opening a path yields a LocalFile or LocalReadable that owns the descriptor and
 * closes it when destroyed; everything else works on paths and leaves nothing open. Errors come
 * back as errno values in the generic category, so callers can compare them with std::errc. The
 * file system object has no data members, which lets local_file_system hand the same instance to
 * every caller. An open file does carry state: its descriptor and, for reading, whether it must be
 * read in sequence.
 */
#include "platform/file_system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// The standard library reports errno values in the system category; keep them comparable.
std::error_code generic(const std::error_code& ec) {
  if (ec && ec.category() == std::system_category()) return errno_code(ec.value());
  return ec;
}

class LocalFile : public WritableFile {
 public:
  explicit LocalFile(int fd) : fd_(fd) {}
  ~LocalFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Without an offset the bytes go to the descriptor's current position. A short write is
  // continued: with offset 100 and size 10, a first call that takes 4 bytes is followed by one for
  // 6 bytes at 104. On an error, done still tells how many bytes were written.
  std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) override {
    done = 0;
    while (done < size) {
      const ssize_t n = offset ? ::pwrite(fd_, data + done, size - done, static_cast<off_t>(*offset + done))
                               : ::write(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_code(errno);
      // A write that takes nothing without an error would otherwise repeat forever.
      if (n == 0) return errno_code(EIO);
      done += static_cast<size_t>(n);
    }
    return {};
  }

  std::error_code sync() override { return ::fsync(fd_) == 0 ? std::error_code() : errno_code(errno); }

  std::error_code close() override {
    if (fd_ < 0) return errno_code(EBADF);
    const int rc = ::close(fd_);
    // Forgotten even when close reports an error, because Linux has released the descriptor by
    // then. A second close could hit a file that another thread has just opened under the same
    // number.
    fd_ = -1;
    return rc == 0 ? std::error_code() : errno_code(errno);
  }

  std::error_code discard() override {
    if (fd_ < 0) return errno_code(EBADF);
    // Cut to nothing, the written bytes the system still holds go with their blocks: a file system
    // that allocates late (ext4) then has nothing to write at the close.
    std::error_code ec;
    if (::ftruncate(fd_, 0) != 0) ec = errno_code(errno);
    const std::error_code closed = close();
    // The file is closed whether or not the cut worked, and the earlier error is the one told.
    return ec ? ec : closed;
  }

 private:
  int fd_;
};

class LocalReadable : public ReadableFile {
 public:
  explicit LocalReadable(int fd) : fd_(fd) {}
  ~LocalReadable() override { ::close(fd_); }

  std::error_code read(char* data, size_t size, uint64_t offset, size_t& done) override {
    done = 0;
    while (done < size) {
      // A pipe has no offsets: it is read in turn, as its callers read it (from the start on).
      const ssize_t n = sequential_ ? ::read(fd_, data + done, size - done)
                                    : ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // The first pread on a pipe fails with ESPIPE; the flag then keeps this and later calls on
      // plain read, where the offset no longer counts.
      if (n < 0 && errno == ESPIPE && !sequential_) {
        sequential_ = true;
        continue;
      }
      if (n < 0) return errno_code(errno);
      // The end of the file is no error: a count below the requested size is how callers such as
      // read_whole_file know to stop.
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  bool sequential_ = false;
};

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::file;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  return FileKind::other;
}

FileKind kind_of_entry(unsigned char type) {
  switch (type) {
    case DT_REG: return FileKind::file;
    case DT_DIR: return FileKind::folder;
    case DT_LNK: return FileKind::link;
    // DT_UNKNOWN lands here as well; list_folder then asks for the real kind.
    default: return FileKind::other;
  }
}

fs::file_time_type file_time(const struct timespec& t) {
  // The standard library's file clock and the system clock differ by a fixed offset.
  const auto since = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  const auto sys = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
  return fs::file_time_type::clock::from_sys(sys);
}

struct timespec unix_time(fs::file_time_type t) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(fs::file_time_type::clock::to_sys(t).time_since_epoch());
  // Rounding down keeps the nanoseconds between 0 and 999999999, as utimensat requires. Half a
  // second before 1970 becomes -1 seconds and 500000000 nanoseconds; cutting towards zero would
  // give a negative remainder.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  struct timespec out {};
  out.tv_sec = static_cast<time_t>(secs.count());
  out.tv_nsec = static_cast<long>((since - secs).count());
  return out;
}

class LocalFileSystem : public FileSystem {
 public:
  std::error_code open_for_writing(const fs::path& path, OpenFor how, int mode, std::unique_ptr<WritableFile>& file) override {
    file.reset();
    // O_NOFOLLOW makes the open fail when the last name is a link, so a write does not land in the
    // link's target. O_CLOEXEC keeps the descriptor from programs started later.
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    if (how == OpenFor::replace) flags |= O_CREAT | O_TRUNC;
    if (how == OpenFor::new_file) flags |= O_CREAT | O_EXCL;
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) return errno_code(errno);
    // The umask trims the mode given to open, and replacing a file keeps its old mode, so the bits
    // are set again here. With umask 022, a requested 0666 would otherwise end as 0644.
    if (how != OpenFor::existing) ::fchmod(fd, static_cast<mode_t>(mode));
    file = std::make_unique<LocalFile>(fd);
    return {};
  }

  std::error_code reserve_file(const fs::path& path, uint64_t length) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno_code(errno);
    int err = 0;
    // fallocate refuses a length of zero, and a new file already has that length.
    if (length > 0) {
      // fallocate(2) is what posix_fallocate asks of the kernel; posix_fallocate's own fallback would
      // write every block of a large file, so a file system without preallocation only gets the length.
      if (::fallocate(fd, 0, 0, static_cast<off_t>(length)) != 0) {
        err = errno;
        // Only errors that can mean "not supported here" lead to the plain length; ENOSPC stays an
        // error.
        if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) err = ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
      }
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    // O_EXCL proved that this call made the file, so no earlier file is removed.
    if (err != 0) ::unlink(path.c_str());
    return err ? errno_code(err) : std::error_code();
  }

  std::error_code make_folder(const fs::path& dir) override {
    return ::mkdir(dir.c_str(), 0755) == 0 ? std::error_code() : errno_code(errno);
  }

  std::error_code remove(const fs::path& path) override {
    std::error_code ec;
    // fs::remove answers false without an error when nothing was there. It is turned into ENOENT
    // so that the caller can decide; remove_file counts it as success.
    if (!fs::remove(path, ec) && !ec) ec = errno_code(ENOENT);
    return generic(ec);
  }

  std::error_code remove_tree(const fs::path& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
    return generic(ec);
  }

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : errno_code(errno);
  }

  std::error_code rename_new(const fs::path& from, const fs::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    // A taken name gives EEXIST and returns here; only a missing feature goes on to the link. In
    // that fallback both names exist for a moment.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return errno_code(err);
    // File systems without an atomic no-replace rename: a hard link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return errno_code(errno);
    if (::unlink(from.c_str()) != 0) {
      // Kept before the next unlink, which may overwrite errno.
      const int uerr = errno;
      ::unlink(to.c_str());  // the rename did not happen: the new name goes again
      return errno_code(uerr);
    }
    return {};
  }

  std::error_code sync_folder(const fs::path& dir) override {
    // The parent of a bare file name is an empty path, which stands for the current folder.
    const fs::path d = dir.empty() ? fs::path(".") : dir;
    const int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return errno_code(errno);
    std::error_code ec;
    // Taken before close, which may change errno.
    if (::fsync(dfd) != 0) ec = errno_code(errno);
    ::close(dfd);
    return ec;
  }

  std::error_code copy_write_time(const fs::path& from, const fs::path& path) override {
    std::error_code ec;
    const auto stamp = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(path, stamp, ec);
    return generic(ec);
  }

  std::error_code link(const fs::path& from, const fs::path& to) override {
    return ::link(from.c_str(), to.c_str()) == 0 ? std::error_code() : errno_code(errno);
  }

  std::error_code set_mode(const fs::path& path, int mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? std::error_code() : errno_code(errno);
  }

  std::error_code set_times(const fs::path& path, fs::file_time_type access, fs::file_time_type write) override {
    const struct timespec times[2] = {unix_time(access), unix_time(write)};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? std::error_code() : errno_code(errno);
  }

  std::error_code open_for_reading(const fs::path& path, std::unique_ptr<ReadableFile>& file) override {
    file.reset();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_code(errno);
    file = std::make_unique<LocalReadable>(fd);
    return {};
  }

  std::error_code status(const fs::path& path, FileStatus& status) override { return stat_as(path, status, true); }
  std::error_code link_status(const fs::path& path, FileStatus& status) override { return stat_as(path, status, false); }

  static std::error_code stat_as(const fs::path& path, FileStatus& status, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno_code(errno);
    status.kind = kind_of_mode(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
    status.mode = static_cast<int>(st.st_mode & 07777);
    status.write_time = file_time(st.st_mtim);
    status.access_time = file_time(st.st_atim);
    status.device = static_cast<uint64_t>(st.st_dev);
    status.inode = static_cast<uint64_t>(st.st_ino);
    return {};
  }

  std::error_code list_folder(const fs::path& dir, std::vector<FolderEntry>& entries) override {
    entries.clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno_code(errno);
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, since the fstatat below may leave a value behind.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") {
        FileKind kind = kind_of_entry(e->d_type);
        struct stat st {};
        // Some file systems do not fill in the entry type. The link itself is looked at, so
        // walk_folder still sees it as a link; if the look fails, the kind stays other.
        if (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of_mode(st.st_mode);
        entries.push_back({std::string(name), kind});
      }
      errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    return err ? errno_code(err) : std::error_code();
  }

  std::error_code real_path(const fs::path& path, fs::path& real) override {
    std::error_code ec;
    const fs::path whole = fs::absolute(path, ec);
    if (ec) return generic(ec);
    // Links are resolved in the part of the path that exists and the rest is only tidied, so the
    // name need not exist yet. The path is made absolute first because a relative one with no
    // existing part could stay relative.
    fs::path resolved = fs::weakly_canonical(whole, ec);
    if (ec) return generic(ec);
    real = std::move(resolved);
    return {};
  }

  std::error_code free_space(const fs::path& path, SpaceInfo& space) override {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return errno_code(errno);
    // Block counts are in units of f_frsize: 1000 blocks of 4096 bytes make 4096000 bytes.
    space.capacity = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    space.free = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
    // f_bavail leaves out the blocks kept for privileged users, which f_bfree includes.
    space.available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return {};
  }

  std::error_code database_change(const fs::path&, DatabaseChange) override { return {}; }
};

}  // namespace

std::shared_ptr<FileSystem> local_file_system() {
  // Made at the first call; the language guarantees that threads arriving together get one
  // instance.
  static const std::shared_ptr<FileSystem> local = std::make_shared<LocalFileSystem>();
  return local;
}

}  // namespace tollmark::platform
