/*
 * Passes opens, writes, syncs and closes on to one WritableFile and keeps the first error in
 * error_. Both opens go through open_as, which clears the state left by the last file, and both
 * writes go through put. Once error_ is set, writes and syncs return it without touching the disk,
 * until the next open.
 */
#include "platform/file_writer.hpp"

#include <cerrno>

namespace tollmark::platform {

FileWriter::~FileWriter() = default;

std::error_code FileWriter::open(const std::filesystem::path& path, const OpenOptions& options) {
  return open_as(path, options.exclusive ? OpenFor::new_file : OpenFor::replace, options.mode);
}

std::error_code FileWriter::open_existing(const std::filesystem::path& path) { return open_as(path, OpenFor::existing, 0); }

std::error_code FileWriter::open_as(const std::filesystem::path& path, OpenFor how, int mode) {
  file_.reset();
  written_ = 0;
  path_ = path;
  error_ = files_->open_for_writing(path, how, mode, file_);
  if (error_) file_.reset();
  return error_;
}

std::error_code FileWriter::write(const char* data, size_t size) { return put(data, size, nullptr); }

std::error_code FileWriter::write_at(const char* data, size_t size, uint64_t offset) { return put(data, size, &offset); }

std::error_code FileWriter::put(const char* data, size_t size, const uint64_t* offset) {
  if (error_) return error_;
  if (!file_) return error_ = std::make_error_code(std::errc::bad_file_descriptor);
  size_t done = 0;
  error_ = file_->write(data, size, offset, done);
  // Counted even when the write failed part way: 4096 of 10000 bytes written before the disk
  // filled still add 4096 to written_.
  written_ += done;
  if (!error_ && done != size) error_ = std::make_error_code(std::errc::io_error);
  return error_;
}

std::error_code FileWriter::sync() {
  if (error_) return error_;
  if (!file_) return error_ = std::make_error_code(std::errc::bad_file_descriptor);
  return error_ = file_->sync();
}

std::error_code FileWriter::close() {
  if (!file_) return error_ ? error_ : std::make_error_code(std::errc::bad_file_descriptor);
  const std::error_code ec = file_->close();
  file_.reset();
  // An earlier write or sync error outranks the close's own; the file is closed and released
  // either way.
  if (!error_) error_ = ec;
  return error_;
}

std::error_code FileWriter::discard() {
  if (!file_) return std::make_error_code(std::errc::bad_file_descriptor);
  const std::error_code ec = file_->discard();
  file_.reset();
  return ec;
}

}  // namespace tollmark::platform
