// TRANSITIONAL: the writers' overloads without a FileSystem, on the process-wide one whose faults
// write_faults.hpp plans. They go once every writer is handed the App's file system.
#include <cerrno>

#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reserve.hpp"
#include "platform/write_faults.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

class LegacyFile : public WritableFile {
 public:
  LegacyFile(std::unique_ptr<WritableFile> real, int doomed) : real_(std::move(real)), doomed_(doomed) {}
  std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) override {
    done = 0;
    if (doomed_) return errno_code(doomed_);
    int planned = 0;
    const size_t allowed = planned_write_bytes(size, planned);
    std::error_code ec = real_->write(data, allowed, offset, done);
    written_ += done;
    if (!ec && planned) ec = errno_code(planned);
    return ec;
  }
  std::error_code sync() override { return doomed_ ? errno_code(doomed_) : real_->sync(); }
  std::error_code close() override {
    std::error_code ec = real_->close();
    if (!ec && doomed_) ec = errno_code(doomed_);
    int planned = 0;
    if (!ec && written_ > 0 && write_budget_spent(planned)) ec = errno_code(planned);
    return ec;
  }

 private:
  std::unique_ptr<WritableFile> real_;
  int doomed_;
  uint64_t written_ = 0;
};

class LegacyFileSystem : public FileSystemWrapper {
 public:
  LegacyFileSystem() : FileSystemWrapper(local_file_system()) {}
  std::error_code open_for_writing(const fs::path& path, OpenFor how, int mode, std::unique_ptr<WritableFile>& file) override {
    file.reset();
    const int planned = planned_open_error(path);
    if (planned && refuses_open(planned)) return errno_code(planned);
    std::unique_ptr<WritableFile> real;
    if (std::error_code ec = target().open_for_writing(path, how, mode, real)) return ec;
    file = std::make_unique<LegacyFile>(std::move(real), planned);
    return {};
  }
  std::error_code reserve_file(const fs::path& path, uint64_t length) override {
    const int planned = planned_open_error(path);
    if (planned && refuses_open(planned)) return errno_code(planned);
    if (std::error_code ec = target().reserve_file(path, length)) return ec;
    if (!planned) return {};
    target().remove(path);
    return errno_code(planned);
  }
  std::error_code make_folder(const fs::path& dir) override {
    if (int err = planned_name_error(dir, NameChange::new_folder)) return errno_code(err);
    return target().make_folder(dir);
  }
  std::error_code remove(const fs::path& path) override {
    if (int err = planned_name_error(path, NameChange::removal)) return errno_code(err);
    return target().remove(path);
  }
  std::error_code remove_tree(const fs::path& path) override {
    if (int err = planned_name_error(path, NameChange::removal)) return errno_code(err);
    return target().remove_tree(path);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (int err = planned_name_error(from, NameChange::rename)) return errno_code(err);
    if (int err = planned_name_error(to, NameChange::rename)) return errno_code(err);
    return target().rename(from, to);
  }
  std::error_code database_change(const fs::path& path, DatabaseChange) override {
    if (int err = planned_folder_error(path)) return errno_code(err);
    return {};
  }
};

}  // namespace

FileSystem& legacy_file_system() {
  static LegacyFileSystem legacy;
  return legacy;
}

FileWriter::FileWriter() : files_(&legacy_file_system()) {}
AtomicFile::AtomicFile(fs::path target, AtomicWriteOptions options) : AtomicFile(legacy_file_system(), std::move(target), std::move(options)) {}
WriteError write_file_atomic(const fs::path& path, std::string_view data, const AtomicWriteOptions& options) {
  return write_file_atomic(legacy_file_system(), path, data, options);
}
WriteError copy_file_atomic(const fs::path& from, const fs::path& to, const AtomicWriteOptions& options, bool keep_time) {
  return copy_file_atomic(legacy_file_system(), from, to, options, keep_time);
}
WriteError write_whole_file(const fs::path& path, std::string_view data, const OpenOptions& options) {
  return write_whole_file(legacy_file_system(), path, data, options);
}
WriteError copy_file_checked(const fs::path& from, const fs::path& to, const OpenOptions& options, bool keep_time) {
  return copy_file_checked(legacy_file_system(), from, to, options, keep_time);
}
WriteError rename_durably(const fs::path& from, const fs::path& to, int tries, bool sync) {
  return rename_durably(legacy_file_system(), from, to, tries, sync);
}
WriteError make_folders(const fs::path& dir) { return make_folders(legacy_file_system(), dir); }
WriteError make_new_folder(const fs::path& dir) { return make_new_folder(legacy_file_system(), dir); }
WriteError remove_file(const fs::path& path) { return remove_file(legacy_file_system(), path); }
WriteError remove_tree(const fs::path& path) { return remove_tree(legacy_file_system(), path); }
WriteError rename_file(const fs::path& from, const fs::path& to) { return rename_file(legacy_file_system(), from, to); }
int create_reserved_file(const fs::path& path, uint64_t length) { return create_reserved_file(legacy_file_system(), path, length); }

}  // namespace tollmark::platform
