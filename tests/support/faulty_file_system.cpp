/*
 * Passes file operations on to a target file system, and returns planned errors in place of, or
 * part way through, the ones a test has picked. The setters store a plan under mu_; operations
 * then ask open_error, change_error or read_error for an errno value, where 0 means go on to the
 * target. Files opened for writing come back wrapped, and their writes draw on one byte budget
 * held by the file system. Hooks are copied under the lock and called after it is released, so
 * they may block or call back in.
 */
#include "support/faulty_file_system.hpp"

#include <cerrno>

#include "support/file_system_names.hpp"
#include "platform/containment.hpp"

namespace tollmark::test {

namespace fs = std::filesystem;

namespace {

// Stored folders and asked paths both pass through here, so lies_within compares names in one
// form.
fs::path plain(const fs::path& p) { return plain_name(p); }

bool full_disk(int err) { return err == ENOSPC || err == EDQUOT; }
// An error that refuses the open itself (a read-only disk), not one that lets the file be created
// and fails its content (a full or failing disk).
bool refuses_open(int err) { return err == EROFS || err == EACCES || err == EPERM; }

// A file of the faulty file system: `doomed` fails its content; the byte budget is the owner's.
class FaultyFile : public platform::WritableFile {
 public:
  // The file holds a reference to its owner, which must therefore outlive it. A doomed of 0 means
  // no fixed error, though the shared byte budget still applies.
  FaultyFile(std::unique_ptr<platform::WritableFile> real, int doomed, FaultyFileSystem& owner)
      : real_(std::move(real)), doomed_(doomed), owner_(owner) {}

  std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) override {
    done = 0;
    if (doomed_) return errno_code(doomed_);
    int planned = 0;
    const size_t allowed = owner_.allowed_bytes(size, planned);
    std::error_code ec = real_->write(data, allowed, offset, done);
    written_ += done;
    // The bytes that fit are already in the real file and counted in done when the planned error
    // is reported; an error of the real write wins over it.
    if (!ec && planned) ec = errno_code(planned);
    return ec;
  }

  std::error_code sync() override { return doomed_ ? errno_code(doomed_) : real_->sync(); }

  std::error_code close() override {
    // The real close runs first whatever is planned, so a planned failure does not skip it.
    std::error_code ec = real_->close();
    if (!ec && doomed_) ec = errno_code(doomed_);
    int planned = 0;
    // A write that uses the budget up exactly succeeds, and the failure shows only here: with 10
    // bytes allowed and 10 written, write() returns no error and close() does. The budget does not
    // fail the close of a file that wrote nothing.
    if (!ec && written_ > 0 && owner_.budget_spent(planned)) ec = errno_code(planned);
    return ec;
  }

 private:
  std::unique_ptr<platform::WritableFile> real_;
  int doomed_;
  uint64_t written_ = 0;
  FaultyFileSystem& owner_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(std::shared_ptr<platform::FileSystem> target) : FileSystemWrapper(std::move(target)) {}

void FaultyFileSystem::fail_writes_after(uint64_t bytes, int error) {
  std::lock_guard lk(mu_);
  budget_on_ = true;
  budget_ = bytes;
  budget_error_ = error;
}

void FaultyFileSystem::fail_nth_write(uint64_t n, int error) {
  std::lock_guard lk(mu_);
  nth_ = n;
  nth_error_ = error;
}

void FaultyFileSystem::fail_writes_under(const fs::path& folder, int error) {
  std::lock_guard lk(mu_);
  folder_ = plain(folder);
  folder_error_ = error;
}

void FaultyFileSystem::fail_disk_at(const fs::path& folder, int error) {
  std::lock_guard lk(mu_);
  // folder_ is shared with fail_writes_under, so the last call of the two decides the folder and
  // its error.
  folder_ = plain(folder);
  folder_error_ = error;
  own_disk_ = true;
}

void FaultyFileSystem::fail_links(int error) {
  // Takes the place of a hook set by before_link, and the other way round, as both use one slot.
  // before_link locks mu_ itself, so it must not be held here.
  before_link([error](const fs::path&, const fs::path&) { return error; });
}

void FaultyFileSystem::before_link(std::function<int(const fs::path&, const fs::path&)> fn) {
  std::lock_guard lk(mu_);
  before_link_ = std::move(fn);
}

void FaultyFileSystem::before_folder_sync(std::function<int(const fs::path&)> fn) {
  std::lock_guard lk(mu_);
  before_folder_sync_ = std::move(fn);
}

void FaultyFileSystem::fail_modes_and_times(int error) {
  std::lock_guard lk(mu_);
  stamp_error_ = error;
}

void FaultyFileSystem::fail_reads_under(const fs::path& folder, int error) { fail_reads(folder, error, false, false); }

void FaultyFileSystem::fail_opens_under(const fs::path& folder, int error) { fail_reads(folder, error, true, false); }

void FaultyFileSystem::fail_listings_under(const fs::path& folder, int error) { fail_reads(folder, error, false, true); }

// One read fault is held at a time: each call replaces the folder, the error and both flags. With
// opens_only, listings and looks pass; with looks_answer, only looks do.
void FaultyFileSystem::fail_reads(const fs::path& folder, int error, bool opens_only, bool looks_answer) {
  std::lock_guard lk(mu_);
  read_folder_ = plain(folder);
  read_error_ = error;
  opens_only_ = opens_only;
  looks_answer_ = looks_answer;
}

void FaultyFileSystem::before_real_path(std::function<int(const fs::path&)> fn) {
  std::lock_guard lk(mu_);
  before_real_path_ = std::move(fn);
}

void FaultyFileSystem::before_database_change(std::function<int(platform::DatabaseChange)> fn) {
  std::lock_guard lk(mu_);
  before_database_change_ = std::move(fn);
}

void FaultyFileSystem::set_free_space(std::optional<uint64_t> bytes) {
  std::lock_guard lk(mu_);
  free_space_ = bytes;
}

void FaultyFileSystem::stop_failing() {
  std::lock_guard lk(mu_);
  before_real_path_ = nullptr;
  before_database_change_ = nullptr;
  budget_on_ = false;
  nth_ = 0;
  folder_.clear();
  own_disk_ = false;
  before_link_ = nullptr;
  stamp_error_ = 0;
  read_folder_.clear();
  opens_only_ = false;
  looks_answer_ = false;
}

int FaultyFileSystem::read_error(const fs::path& path, bool open, bool look) {
  std::lock_guard lk(mu_);
  if (opens_only_ && !open) return 0;
  if (looks_answer_ && look) return 0;
  return !read_folder_.empty() && platform::lies_within(plain(path).string(), read_folder_.string()) ? read_error_ : 0;
}

bool FaultyFileSystem::crosses_disks(const fs::path& from, const fs::path& to) {
  std::lock_guard lk(mu_);
  // True when exactly one of the two names lies in the folder; both inside or both outside count
  // as one disk.
  return own_disk_ && platform::lies_within(plain(from).string(), folder_.string()) != platform::lies_within(plain(to).string(), folder_.string());
}

int FaultyFileSystem::open_error(const fs::path& path) {
  std::lock_guard lk(mu_);
  int err = 0;
  // Counts down on each open: with nth_ at 2 the first open leaves 1 and passes, the second
  // reaches 0 and fails, and 0 then keeps the count off. It runs before the folder rule, so opens
  // below a failing folder count too.
  if (nth_ > 0 && --nth_ == 0) err = nth_error_;
  if (!err && !folder_.empty() && platform::lies_within(plain(path).string(), folder_.string())) err = folder_error_;
  return err;
}

int FaultyFileSystem::change_error(const fs::path& path, Change change) {
  std::lock_guard lk(mu_);
  int err = 0;
  if (!folder_.empty() && platform::lies_within(plain(path).string(), folder_.string())) err = folder_error_;
  // Returned ahead of the full-disk filter below, so fail_modes_and_times gives its error whatever
  // it is, ENOSPC included.
  if (change == Change::stamp && stamp_error_) return stamp_error_;
  // A spent budget refuses new folders, and links too, since link() asks as new_folder; while
  // bytes are left they pass and use none.
  if (!err && change == Change::new_folder && budget_on_ && budget_ == 0) err = budget_error_;
  // A full disk still takes removals and renames; a folder's sync fails only on a failing disk.
  if (change != Change::new_folder && full_disk(err)) err = 0;
  // With EROFS planned for the folder, removals and renames fail but its sync passes; with EIO the
  // sync fails too.
  if (change == Change::folder_sync && refuses_open(err)) err = 0;
  return err;
}

size_t FaultyFileSystem::allowed_bytes(size_t size, int& err) {
  err = 0;
  std::lock_guard lk(mu_);
  if (!budget_on_) return size;
  // With 10 bytes left, a write of 6 passes and leaves 4; the next write of 6 gets 4 bytes and the
  // error, and later non-empty ones get 0 bytes and the error.
  if (size <= budget_) {
    budget_ -= size;
    return size;
  }
  const auto allowed = static_cast<size_t>(budget_);
  budget_ = 0;
  err = budget_error_;
  return allowed;
}

bool FaultyFileSystem::budget_spent(int& err) {
  std::lock_guard lk(mu_);
  err = budget_error_;
  return budget_on_ && budget_ == 0;
}

std::error_code FaultyFileSystem::open_for_writing(const fs::path& path, platform::OpenFor how, int mode, std::unique_ptr<platform::WritableFile>& file) {
  file.reset();
  const int planned = open_error(path);
  if (planned && refuses_open(planned)) return errno_code(planned);
  std::unique_ptr<platform::WritableFile> real;
  if (std::error_code ec = target().open_for_writing(path, how, mode, real)) return ec;
  // An error that does not refuse the open travels on as the file's doomed value, so the open
  // succeeds and the write, sync or close fails.
  file = std::make_unique<FaultyFile>(std::move(real), planned, *this);
  return {};
}

std::error_code FaultyFileSystem::reserve_file(const fs::path& path, uint64_t length) {
  const int planned = open_error(path);
  if (planned && refuses_open(planned)) return errno_code(planned);
  if (std::error_code ec = target().reserve_file(path, length)) return ec;
  if (!planned) return {};
  target().remove(path);  // a full or failing disk: the reservation is what fails, and leaves nothing
  return errno_code(planned);
}

std::error_code FaultyFileSystem::make_folder(const fs::path& dir) {
  if (int err = change_error(dir, Change::new_folder)) return errno_code(err);
  return target().make_folder(dir);
}

std::error_code FaultyFileSystem::remove(const fs::path& path) {
  if (int err = change_error(path, Change::removal)) return errno_code(err);
  return target().remove(path);
}

std::error_code FaultyFileSystem::remove_tree(const fs::path& path) {
  if (int err = change_error(path, Change::removal)) return errno_code(err);
  return target().remove_tree(path);
}

std::error_code FaultyFileSystem::rename(const fs::path& from, const fs::path& to) {
  // Checked before the planned errors, so a move across the edge of the folder's own disk gives
  // EXDEV, on which a caller can fall back to copying, even when the folder has another error
  // planned.
  if (crosses_disks(from, to)) return errno_code(EXDEV);
  if (int err = change_error(from, Change::rename)) return errno_code(err);
  if (int err = change_error(to, Change::rename)) return errno_code(err);
  return target().rename(from, to);
}

std::error_code FaultyFileSystem::rename_new(const fs::path& from, const fs::path& to) {
  if (crosses_disks(from, to)) return errno_code(EXDEV);
  if (int err = change_error(from, Change::rename)) return errno_code(err);
  if (int err = change_error(to, Change::rename)) return errno_code(err);
  return target().rename_new(from, to);
}

std::error_code FaultyFileSystem::sync_folder(const fs::path& dir) {
  std::function<int(const fs::path&)> hook;
  {
    std::lock_guard lk(mu_);
    hook = before_folder_sync_;
  }
  if (hook)
    if (int err = hook(dir)) return errno_code(err);
  if (int err = change_error(dir, Change::folder_sync)) return errno_code(err);
  return target().sync_folder(dir);
}

std::error_code FaultyFileSystem::link(const fs::path& from, const fs::path& to) {
  if (crosses_disks(from, to)) return errno_code(EXDEV);
  std::function<int(const fs::path&, const fs::path&)> hook;
  {
    std::lock_guard lk(mu_);
    hook = before_link_;
  }
  if (hook)
    if (int err = hook(from, to)) return errno_code(err);
  if (int err = change_error(to, Change::new_folder)) return errno_code(err);  // a new name takes room
  return target().link(from, to);
}

std::error_code FaultyFileSystem::set_mode(const fs::path& path, int mode) {
  if (int err = change_error(path, Change::stamp)) return errno_code(err);
  return target().set_mode(path, mode);
}

std::error_code FaultyFileSystem::set_times(const fs::path& path, fs::file_time_type access, fs::file_time_type write) {
  if (int err = change_error(path, Change::stamp)) return errno_code(err);
  return target().set_times(path, access, write);
}

std::error_code FaultyFileSystem::open_for_reading(const fs::path& path, std::unique_ptr<platform::ReadableFile>& file) {
  file.reset();
  if (int err = read_error(path, true)) return errno_code(err);
  return target().open_for_reading(path, file);
}

std::error_code FaultyFileSystem::status(const fs::path& path, platform::FileStatus& status) {
  if (int err = read_error(path, false, true)) return errno_code(err);
  return target().status(path, status);
}

std::error_code FaultyFileSystem::link_status(const fs::path& path, platform::FileStatus& status) {
  if (int err = read_error(path, false, true)) return errno_code(err);
  return target().link_status(path, status);
}

std::error_code FaultyFileSystem::list_folder(const fs::path& dir, std::vector<platform::FolderEntry>& entries) {
  entries.clear();
  if (int err = read_error(dir)) return errno_code(err);
  return target().list_folder(dir, entries);
}

std::error_code FaultyFileSystem::real_path(const fs::path& path, fs::path& real) {
  std::function<int(const fs::path&)> before;
  {
    std::lock_guard lk(mu_);
    before = before_real_path_;
  }
  if (before)
    if (const int err = before(path)) return errno_code(err);
  return target().real_path(path, real);
}

std::error_code FaultyFileSystem::free_space(const fs::path& path, platform::SpaceInfo& space) {
  // A read fault wins over a set free space. A fault on opens alone lets this pass, while one on
  // listings fails it.
  if (int err = read_error(path)) return errno_code(err);
  std::optional<uint64_t> told;
  {
    std::lock_guard lk(mu_);
    told = free_space_;
  }
  if (!told) return target().free_space(path, space);
  space = {*told, *told, *told};
  return {};
}

std::error_code FaultyFileSystem::database_change(const fs::path& path, platform::DatabaseChange change) {
  std::function<int(platform::DatabaseChange)> before;
  {
    std::lock_guard lk(mu_);
    // No error is filtered out here as in change_error, so ENOSPC fails a truncation or a sync
    // too. Changes failed here do not reach the hook, so a test's count leaves them out.
    if (!folder_.empty() && platform::lies_within(plain(path).string(), folder_.string())) return errno_code(folder_error_);
    before = before_database_change_;
  }
  if (before)
    if (const int err = before(change)) return errno_code(err);
  return target().database_change(path, change);
}

void while_unreadable(FaultyFileSystem& faults, const std::filesystem::path& path,
                      const std::function<void(const std::string& how)>& ask) {
  for (const bool looks_fail : {true, false}) {
    if (looks_fail)
      faults.fail_reads_under(path, EIO);
    else
      faults.fail_opens_under(path, EIO);
    ask(looks_fail ? "its look fails" : "its read fails");
    // This also clears write faults and link hooks planned earlier, so a test that needs them in
    // the second run must plan them again inside ask.
    faults.stop_failing();
  }
}

}  // namespace tollmark::test
