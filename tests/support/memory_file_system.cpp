/*
 * Keeps folders and files as nodes in one sorted map from normalised name to node, and answers
 * file system calls with errno codes. A file's node points to a shared File, so hard links and
 * open handles work on the same bytes and outlive the removal of a name. Public calls normalise
 * their paths first and take the mutex before they touch the map; the private helpers expect it to
 * be held already, since it is not recursive. Open handles share that mutex too, so reads and
 * writes through them are serialised with the calls on the file system.
 */
#include "support/memory_file_system.hpp"

#include <algorithm>
#include <cerrno>

#include <stdexcept>

#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "support/file_system_names.hpp"

namespace tollmark::test {

namespace fs = std::filesystem;

namespace {

// Gives the form that nodes_ is keyed by. A path looked up without it could miss its own entry.
fs::path plain(const fs::path& p) { return plain_name(p); }

// `path` lies strictly below `dir`.
bool below(const fs::path& path, const fs::path& dir) {
  // The relative form is "." for the folder itself and starts with ".." for anything outside it.
  // For the folder /a, the path /a/b gives "b" and is below, while /ab gives "../ab" and is not.
  // Comparing whole elements is what keeps /ab out; a test on the text prefix would let it in.
  const fs::path rel = path.lexically_relative(dir);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// An open file for writing. It holds the File and not its name, so it goes on working after the
// name is renamed or removed.
class MemoryWritable : public platform::WritableFile {
 public:
  MemoryWritable(std::shared_ptr<MemoryFileSystem::File> file, std::shared_ptr<std::mutex> mu)
      : file_(std::move(file)), mu_(std::move(mu)) {}

  // Writes at the given offset, or at the current end when the offset is null. A gap before the
  // offset is filled with zero bytes: with 3 bytes stored, writing 2 at offset 5 gives 7 bytes, of
  // which the fourth and fifth are zero. A write succeeds whole, so done is either 0 or size.
  std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) override {
    done = 0;
    if (closed_) return errno_code(EBADF);
    std::lock_guard lk(*mu_);
    std::string& bytes = file_->bytes;
    const uint64_t at = offset ? *offset : bytes.size();
    if (bytes.size() < at + size) bytes.resize(at + size, '\0');
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    file_->write_time = fs::file_time_type::clock::now();
    done = size;
    return {};
  }

  // There is nothing to flush; the call just reports a handle that was closed before.
  std::error_code sync() override { return closed_ ? errno_code(EBADF) : std::error_code(); }

  std::error_code close() override {
    if (closed_) return errno_code(EBADF);
    closed_ = true;
    return {};
  }

 private:
  std::shared_ptr<MemoryFileSystem::File> file_;
  std::shared_ptr<std::mutex> mu_;
  bool closed_ = false;
};

// An open file for reading. It takes no snapshot, so bytes written or cleared after the opening
// show up in later reads.
class MemoryReadable : public platform::ReadableFile {
 public:
  MemoryReadable(std::shared_ptr<MemoryFileSystem::File> file, std::shared_ptr<std::mutex> mu)
      : file_(std::move(file)), mu_(std::move(mu)) {}

  // Reading at or past the end is no error but gives done 0, which is how a caller finds the end.
  // Near the end the read is cut short: from 10 bytes, asking for 4 at offset 8 gives 2.
  std::error_code read(char* data, size_t size, uint64_t offset, size_t& done) override {
    std::lock_guard lk(*mu_);
    const std::string& bytes = file_->bytes;
    done = offset >= bytes.size() ? 0 : std::min<size_t>(size, bytes.size() - offset);
    std::copy_n(bytes.data() + offset, done, data);
    return {};
  }

 private:
  std::shared_ptr<MemoryFileSystem::File> file_;
  std::shared_ptr<std::mutex> mu_;
};

}  // namespace

// The root must exist from the start, because a new name is accepted only when its parent is
// already a folder in the map. It takes inode 1.
MemoryFileSystem::MemoryFileSystem() : mu_(std::make_shared<std::mutex>()) {
  Node root;
  root.folder = true;
  root.inode = next_inode_++;
  nodes_[plain("/")] = root;
}

// Makes an empty file that has no name yet; the caller puts it into a node. Both times come from
// one clock reading, so they start out equal.
std::shared_ptr<MemoryFileSystem::File> MemoryFileSystem::new_file(int mode) {
  auto file = std::make_shared<File>();
  file->mode = mode;
  file->write_time = file->access_time = fs::file_time_type::clock::now();
  file->inode = next_inode_++;
  return file;
}

// Looks at the direct parent alone: ENOENT when it does not exist, ENOTDIR when it is a file.
std::error_code MemoryFileSystem::parent_error(const fs::path& path) const {
  const auto it = nodes_.find(path.parent_path());
  if (it == nodes_.end()) return errno_code(ENOENT);
  if (!it->second.folder) return errno_code(ENOTDIR);
  return {};
}

// Looks at one entry instead of searching the whole map. With /a, /a/b and /a.txt stored, the
// order is /a, /a/b, /a.txt, because the element "a" sorts before "a.txt"; the entry after /a
// therefore tells whether the folder is empty.
bool MemoryFileSystem::has_children(const fs::path& dir) const {
  // Names compare element by element, so what lies below a folder comes right after it.
  const auto next = nodes_.upper_bound(dir);
  return next != nodes_.end() && below(next->first, dir);
}

std::error_code MemoryFileSystem::open_for_writing(const fs::path& path, platform::OpenFor how, int mode,
                                                   std::unique_ptr<platform::WritableFile>& file) {
  // Cleared first, so that the caller holds no stale handle when an error is returned.
  file.reset();
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  auto it = nodes_.find(p);
  if (it != nodes_.end()) {
    if (it->second.folder) return errno_code(EISDIR);
    if (how == platform::OpenFor::new_file) return errno_code(EEXIST);
    // Empties the File in place instead of making a new one, so its inode stays and its other hard
    // links and open handles see the new content too.
    if (how == platform::OpenFor::replace) {
      it->second.file->bytes.clear();
      it->second.file->mode = mode;
    }
  } else {
    if (how == platform::OpenFor::existing) return errno_code(ENOENT);
    if (std::error_code ec = parent_error(p)) return ec;
    Node node;
    node.file = new_file(mode);
    it = nodes_.emplace(p, node).first;
  }
  file = std::make_unique<MemoryWritable>(it->second.file, mu_);
  return {};
}

// The reserved length counts as the file's size at once and reads as zero bytes. A name that
// exists is refused, whether it is a file or a folder.
std::error_code MemoryFileSystem::reserve_file(const fs::path& path, uint64_t length) {
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  if (nodes_.count(p)) return errno_code(EEXIST);
  if (std::error_code ec = parent_error(p)) return ec;
  Node node;
  node.file = new_file(0644);
  node.file->bytes.assign(length, '\0');
  nodes_.emplace(p, node);
  return {};
}

// Makes one level only: without its parent folder the call fails with ENOENT.
std::error_code MemoryFileSystem::make_folder(const fs::path& dir) {
  const fs::path p = plain(dir);
  std::lock_guard lk(*mu_);
  if (nodes_.count(p)) return errno_code(EEXIST);
  if (std::error_code ec = parent_error(p)) return ec;
  Node node;
  node.folder = true;
  node.inode = next_inode_++;
  nodes_.emplace(p, node);
  return {};
}

// Takes away the name. The content goes when no other link or open handle holds the File any more.
// A folder has to be empty.
std::error_code MemoryFileSystem::remove(const fs::path& path) {
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  const auto it = nodes_.find(p);
  if (it == nodes_.end()) return errno_code(ENOENT);
  if (it->second.folder && has_children(p)) return errno_code(ENOTEMPTY);
  nodes_.erase(it);
  return {};
}

// Succeeds when nothing has that name, so it can be called for a tree that may not exist.
std::error_code MemoryFileSystem::remove_tree(const fs::path& path) {
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  std::erase_if(nodes_, [&p](const auto& n) { return n.first == p || below(n.first, p); });
  return {};
}

std::error_code MemoryFileSystem::rename(const fs::path& from, const fs::path& to) { return rename_as(from, to, false); }

std::error_code MemoryFileSystem::rename_new(const fs::path& from, const fs::path& to) { return rename_as(from, to, true); }

// Moves a name and whatever lies below it. The checks come before the first change to the map, so
// a refused rename leaves everything as it was.
std::error_code MemoryFileSystem::rename_as(const fs::path& from, const fs::path& to, bool only_new) {
  const fs::path a = plain(from), b = plain(to);
  std::lock_guard lk(*mu_);
  const auto src = nodes_.find(a);
  if (src == nodes_.end()) return errno_code(ENOENT);
  // Has to be settled here: further down, the source would be found as its own target and erased.
  if (a == b) return only_new ? errno_code(EEXIST) : std::error_code();
  // A folder cannot move into itself, as from /a to /a/b.
  if (below(b, a)) return errno_code(EINVAL);
  if (std::error_code ec = parent_error(b)) return ec;
  const auto dst = nodes_.find(b);
  if (dst != nodes_.end()) {
    if (only_new) return errno_code(EEXIST);
    // A file may replace a file and a folder may replace an empty folder; mixed kinds are refused.
    if (dst->second.folder && !src->second.folder) return errno_code(EISDIR);
    if (!dst->second.folder && src->second.folder) return errno_code(ENOTDIR);
    if (dst->second.folder && has_children(b)) return errno_code(ENOTEMPTY);
    nodes_.erase(dst);
  }
  // The nodes are taken out first and put back under their new names afterwards. Renaming /a to /x
  // turns /a/f into /x/f. For /a itself the relative name is ".", which gives /x/. and is why
  // plain is applied once more on insertion. Files keep their File and inode, so open handles stay
  // good.
  std::vector<std::pair<fs::path, Node>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == a || below(it->first, a)) {
      moved.emplace_back(b / it->first.lexically_relative(a), it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [name, node] : moved) nodes_[plain(name)] = std::move(node);
  return {};
}

// Checks only that the folder exists. An empty path stands for the current folder, as
// parent_path() gives it for a bare file name.
std::error_code MemoryFileSystem::sync_folder(const fs::path& dir) {
  const fs::path p = plain(dir.empty() ? fs::path(".") : dir);
  std::lock_guard lk(*mu_);
  const auto it = nodes_.find(p);
  if (it == nodes_.end()) return errno_code(ENOENT);
  return it->second.folder ? std::error_code() : errno_code(ENOTDIR);
}

// Works between files; a folder on either side gives EISDIR, as it has no File to take the time
// from or give it to.
std::error_code MemoryFileSystem::copy_write_time(const fs::path& from, const fs::path& path) {
  const fs::path a = plain(from), b = plain(path);
  std::lock_guard lk(*mu_);
  const auto src = nodes_.find(a), dst = nodes_.find(b);
  if (src == nodes_.end() || dst == nodes_.end()) return errno_code(ENOENT);
  if (!src->second.file || !dst->second.file) return errno_code(EISDIR);
  dst->second.file->write_time = src->second.file->write_time;
  return {};
}

// Both names get the same File, so content, mode, times and inode are common to them, and neither
// is the original. Folders cannot be linked.
std::error_code MemoryFileSystem::link(const fs::path& from, const fs::path& to) {
  const fs::path a = plain(from), b = plain(to);
  std::lock_guard lk(*mu_);
  const auto src = nodes_.find(a);
  if (src == nodes_.end()) return errno_code(ENOENT);
  if (src->second.folder) return errno_code(EPERM);
  if (nodes_.count(b)) return errno_code(EEXIST);
  if (std::error_code ec = parent_error(b)) return ec;
  Node node;
  node.file = src->second.file;
  nodes_.emplace(b, node);
  return {};
}

// A file's mode lives in its File and so changes for its other links too; a folder's lives in its
// node. The mask keeps the permission, setuid, setgid and sticky bits: 0100644 is stored as 0644.
std::error_code MemoryFileSystem::set_mode(const fs::path& path, int mode) {
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  const auto it = nodes_.find(p);
  if (it == nodes_.end()) return errno_code(ENOENT);
  (it->second.file ? it->second.file->mode : it->second.mode) = mode & 07777;
  return {};
}

// Sets both times, in the File for a file and in the node for a folder, as set_mode does.
std::error_code MemoryFileSystem::set_times(const fs::path& path, fs::file_time_type access, fs::file_time_type write) {
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  const auto it = nodes_.find(p);
  if (it == nodes_.end()) return errno_code(ENOENT);
  Node& n = it->second;
  (n.file ? n.file->access_time : n.access_time) = access;
  (n.file ? n.file->write_time : n.write_time) = write;
  return {};
}

std::error_code MemoryFileSystem::open_for_reading(const fs::path& path, std::unique_ptr<platform::ReadableFile>& file) {
  file.reset();
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  const auto it = nodes_.find(p);
  if (it == nodes_.end()) return errno_code(ENOENT);
  if (it->second.folder) return errno_code(EISDIR);
  file = std::make_unique<MemoryReadable>(it->second.file, mu_);
  return {};
}

std::error_code MemoryFileSystem::status(const fs::path& path, platform::FileStatus& status) {
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  const auto it = nodes_.find(p);
  // Tells a missing name from one below a file: when /f is a file, /f/x gives ENOTDIR. On an error
  // the caller's status is left untouched.
  if (it == nodes_.end()) return errno_code(parent_error(p) == std::errc::not_a_directory ? ENOTDIR : ENOENT);
  const Node& n = it->second;
  status = {};
  status.kind = n.folder ? platform::FileKind::folder : platform::FileKind::file;
  status.size = n.file ? n.file->bytes.size() : 0;
  status.mode = n.file ? n.file->mode : n.mode;
  status.write_time = n.file ? n.file->write_time : n.write_time;
  status.access_time = n.file ? n.file->access_time : n.access_time;
  status.inode = n.file ? n.file->inode : n.inode;
  // One constant device for the whole file system, so inodes alone tell its files apart.
  status.device = 1;
  return {};
}

std::error_code MemoryFileSystem::link_status(const fs::path& path, platform::FileStatus& status) { return this->status(path, status); }

// Lists the direct children, in the map's order, by going through all the nodes. The root is its
// own parent_path(), so it has to be kept out of its own listing by the second test.
std::error_code MemoryFileSystem::list_folder(const fs::path& dir, std::vector<platform::FolderEntry>& entries) {
  entries.clear();
  const fs::path p = plain(dir);
  std::lock_guard lk(*mu_);
  const auto it = nodes_.find(p);
  if (it == nodes_.end()) return errno_code(ENOENT);
  if (!it->second.folder) return errno_code(ENOTDIR);
  for (const auto& [name, node] : nodes_)
    if (name.parent_path() == p && name != p)
      entries.push_back({name.filename().string(), node.folder ? platform::FileKind::folder : platform::FileKind::file});
  return {};
}

// Does not look the name up, so a path that does not exist gets an answer as well. The map is not
// read, hence no lock.
std::error_code MemoryFileSystem::real_path(const fs::path& path, fs::path& real) {
  real = plain(path);
  return {};
}

// The name must exist, although the answer is the same for all names.
std::error_code MemoryFileSystem::free_space(const fs::path& path, platform::SpaceInfo& space) {
  const fs::path p = plain(path);
  std::lock_guard lk(*mu_);
  if (!nodes_.count(p)) return errno_code(parent_error(p) == std::errc::not_a_directory ? ENOTDIR : ENOENT);
  space = space_;
  return {};
}

void MemoryFileSystem::set_space(const platform::SpaceInfo& space) {
  std::lock_guard lk(*mu_);
  space_ = space;
}

// Accepts a change of any kind and does nothing.
std::error_code MemoryFileSystem::database_change(const fs::path&, platform::DatabaseChange) { return {}; }

// Stops at the first step that fails: when the folders cannot be made, the file is not tried.
fs::path write_file(platform::FileSystem& files, const fs::path& path, const std::string& content) {
  if (platform::make_folders(files, path.parent_path()) || platform::write_whole_file(files, path, content))
    throw std::runtime_error("cannot write " + path.string());
  return path;
}

// An unreadable file and an empty one look the same here; a test that must tell them apart should
// ask status.
std::string read_text(platform::FileSystem& files, const fs::path& path) {
  return platform::read_file(files, path).value_or("");
}

}  // namespace tollmark::test
