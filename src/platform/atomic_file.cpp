/*
 * Writes and copies files through a FileWriter that keeps its first error, so steps can run on and
 * the error is read at the end. AtomicFile fills a random sibling name and hands it to
 * rename_durably on commit; write_file_atomic and copy_file_atomic are built on it.
 * write_whole_file and copy_file_checked write straight to the path they are given and leave any
 * rename to the caller.
 */
#include "platform/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/file_names.hpp"
#include "util/ids.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t COPY_BUFFER_BYTES = 1 << 20;  // one read of a copy

constexpr std::string_view TEMP_MARK = ".tollmark-";
constexpr std::string_view TEMP_END = ".tmp";
constexpr std::string_view TEMP_FOLDER_END = ".tmpdir";
// Must equal the length of what util::new_hex12() gives, or names made here would not be
// recognised again.
constexpr size_t TEMP_HEX_DIGITS = 12;

fs::path temporary_form(const fs::path& target, std::string_view end) {
  return target.parent_path() / (target.filename().string() + std::string(TEMP_MARK) + util::new_hex12() + std::string(end));
}

// Measured from the end, since the target's own name can have any length. For ".tmp" the tail is
// 10 + 12 + 4 = 26 characters, so a 31-character name has its mark at offset 5. A name of just 26
// is refused because no target name is left in front.
bool has_temporary_form(const fs::path& path, std::string_view end) {
  const std::string name = path.filename().string();
  const size_t tail = TEMP_MARK.size() + TEMP_HEX_DIGITS + end.size();
  if (name.size() <= tail || !name.ends_with(end)) return false;
  const std::string_view mark(name.data() + name.size() - tail, TEMP_MARK.size());
  if (mark != TEMP_MARK) return false;
  const std::string_view hex(name.data() + name.size() - tail + TEMP_MARK.size(), TEMP_HEX_DIGITS);
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

fs::path temporary_name(const fs::path& target) { return temporary_form(target, TEMP_END); }

bool is_temporary_name(const fs::path& file) { return has_temporary_form(file, TEMP_END); }

fs::path temporary_folder_name(const fs::path& target) { return temporary_form(target, TEMP_FOLDER_END); }

bool is_temporary_folder_name(const fs::path& folder) { return has_temporary_form(folder, TEMP_FOLDER_END); }

// A failed open is not reported here: it stays in writer_ and comes back from write() or commit().
AtomicFile::AtomicFile(FileSystem& files, fs::path target, AtomicWriteOptions options)
    : files_(files), target_(std::move(target)), options_(std::move(options)), writer_(files) {
  temp_ = temporary_name(target_);
  writer_.open(temp_, OpenOptions{options_.mode, false});
}

// Cleans up after an early return or an exception; any finished commit(), failed or not, has
// already set done_.
AtomicFile::~AtomicFile() {
  if (done_) return;
  if (writer_.is_open()) writer_.close();
  files_.remove(temp_);  // a name of our own, whether the open made it or not: nothing to tell
}

WriteError AtomicFile::write(std::string_view data) {
  writer_.write(data.data(), data.size());
  return writer_.error();
}

WriteError AtomicFile::commit(std::optional<uint64_t> expected_bytes) {
  // One commit per object: a second call fails even when the first one did, as the temporary file
  // is gone by then.
  if (done_) return {std::make_error_code(std::errc::operation_not_permitted), target_};
  WriteError err;
  // Synced before the rename, so that after a power cut the target's name does not stand for data
  // that never reached the disk.
  if (!writer_.error() && options_.durable) writer_.sync();
  if (writer_.is_open()) writer_.close();
  // Read after the close, so an error from the sync or the close also prevents the rename.
  err = writer_.error();
  if (!err && expected_bytes && writer_.written() != *expected_bytes) err = {std::make_error_code(std::errc::io_error), temp_};
  if (!err) err = rename_durably(files_, temp_, target_, options_.replace_tries, options_.durable);
  if (err) files_.remove(temp_);  // the failure is what the caller hears; the leftover is swept at the next start
  done_ = true;
  return err;
}

WriteError write_file_atomic(FileSystem& files, const fs::path& path, std::string_view data, const AtomicWriteOptions& options) {
  AtomicFile file(files, path, options);
  if (WriteError err = file.write(data)) return err;
  return file.commit(data.size());
}

// Returns a read error with the source's path, and a write error as the writer recorded it. The
// writer is left open for its owner to sync and close.
WriteError copy_into(const fs::path& from, FileWriter& out) {
  std::unique_ptr<ReadableFile> in;
  if (std::error_code ec = out.files().open_for_reading(from, in)) return {ec, from};
  std::vector<char> buf(COPY_BUFFER_BYTES);
  uint64_t at = 0;
  while (!out.error()) {
    size_t got = 0;
    if (std::error_code ec = in->read(buf.data(), buf.size(), at, got)) return {ec, from};
    if (got > 0) out.write(buf.data(), got);
    at += got;
    // A short read marks the end. A file of 2.5 MiB takes three reads, the last one half full; one
    // of exactly 2 MiB also takes three, the last giving 0 bytes.
    if (got < buf.size()) break;
  }
  return out.error();
}

namespace {

// The copy is whole without its time; a time that cannot be set is not worth failing it.
void keep_time_of(FileSystem& files, const fs::path& from, const fs::path& to) { files.copy_write_time(from, to); }

}  // namespace

WriteError write_whole_file(FileSystem& files, const fs::path& path, std::string_view data, const OpenOptions& options) {
  FileWriter out(files);
  out.open(path, options);
  out.write(data.data(), data.size());
  out.sync();
  if (out.is_open()) out.close();
  const WriteError err = out.error();
  // With file_exists the open was refused and the file there is not ours, so it stays.
  if (err && err.code != std::errc::file_exists) files.remove(path);  // the write's error is the one told
  return err;
}

WriteError copy_file_checked(FileSystem& files, const fs::path& from, const fs::path& to, const OpenOptions& options, bool keep_time) {
  FileStatus st;
  if (std::error_code ec = files.status(from, st)) return {ec, from};
  // Taken before the copy starts: a source that grows or shrinks meanwhile makes the byte counts
  // differ, and the copy fails with io_error.
  const uint64_t size = st.size;
  FileWriter out(files);
  out.open(to, options);
  WriteError err = out.error() ? out.error() : copy_into(from, out);
  if (!err) {
    out.sync();
    out.close();
    err = out.error();
  }
  if (!err && out.written() != size) err = {std::make_error_code(std::errc::io_error), to};
  if (err) {
    files.remove(to);  // the copy's error is the one told
    return err;
  }
  // Done after the close, since later writes would move the time again.
  if (keep_time) keep_time_of(files, from, to);
  return {};
}

WriteError copy_file_atomic(FileSystem& files, const fs::path& from, const fs::path& to, const AtomicWriteOptions& options, bool keep_time) {
  FileStatus st;
  if (std::error_code ec = files.status(from, st)) return {ec, from};
  const uint64_t size = st.size;
  AtomicFile file(files, to, options);
  // Returning here leaves the removal of the temporary file to AtomicFile's destructor.
  if (WriteError err = copy_into(from, file.writer())) return err;
  // Set on the temporary file, as a rename keeps the modification time.
  if (keep_time) keep_time_of(files, from, file.temp_path());
  return file.commit(size);
}

WriteError rename_durably(FileSystem& files, const fs::path& from, const fs::path& to, int tries, bool sync) {
  // With zero tries the loop would not run and the empty error code would pass for success.
  tries = std::max(tries, 1);
  std::error_code ec;
  for (int i = 0; i < tries; ++i) {
    ec = files.rename(from, to);
    if (!ec) break;
    // Waits 50 ms, then 100, and so on up to 500, with none after the last attempt: 3 tries sleep
    // 150 ms in total.
    if (i + 1 < tries) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50 * (i + 1), 500)));
  }
  if (ec) return {ec, to};
  // A bare name such as "a.pdf" has an empty parent path, so the current folder is synced instead.
  if (sync) return sync_names(files, to.parent_path().empty() ? fs::path(".") : to.parent_path());
  return {};
}

}  // namespace tollmark::platform
