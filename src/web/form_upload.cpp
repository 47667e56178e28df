#include "web/form_upload.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tollmark::web {

namespace {

constexpr size_t FORM_TEXT_FIRST_BYTES = 4096;  // what a text field holds first; it doubles as it grows

}  // namespace

FormUpload::FormUpload(core::Request& req, platform::FileSystem& files, std::filesystem::path temp_dir, FormRoom* room)
    : req_(req), files_(files), temp_dir_(std::move(temp_dir)), room_(room), writer_(files) {}

FormUpload::~FormUpload() {
  if (in_file_) drop_current_file();
}

std::string FormUpload::error_key(int status) {
  if (status == 507) return DISK_FULL_KEY;
  if (status == 500) return UPLOAD_NOT_SAVED_KEY;
  return {};
}

int FormUpload::refuse(const char* key, uint64_t max) {
  refusal_key_ = key;
  refusal_max_ = max;
  return 413;
}

int FormUpload::on_part(const MultipartPart& part) {
  if (++parts_ > MAX_FORM_PARTS) return refuse(FORM_TOO_MANY_PARTS_KEY, MAX_FORM_PARTS);
  field_ = part.name;
  text_.clear();
  const bool is_file = !part.filename.empty();
  // The part's record, its head (which its name, file name and type are kept from) and a file's
  // path are counted before any of them is kept.
  std::filesystem::path temp_path;
  uint64_t keeps = FORM_PART_RECORD_BYTES + part.head_bytes;
  if (is_file) {
    temp_path = platform::temporary_name(temp_dir_ / "upload");
    keeps += temp_path.native().size();
  }
  if (room_)
    if (const int status = room_->memory(kept_ + keeps)) return status;
  kept_ += keeps;
  if (!is_file) return 0;
  // However small, a file part takes its share of the disk before its file is made.
  if (room_)
    if (const int status = room_->files(files_done_ + FORM_FILE_PART_DISK_BYTES)) return status;
  core::UploadedFile f;
  f.field = part.name;
  f.filename = sanitize_upload_name(part.filename);
  f.content_type = part.content_type;
  f.temp_path = std::move(temp_path);
  f.written_through = &files_;
  req_.files.push_back(std::move(f));
  in_file_ = true;
  file_bytes_ = 0;
  // The spool folder is made on the first file: a disk that takes no folder is told as one that
  // takes no file.
  if (const platform::WriteError made = platform::make_folders(files_, temp_dir_)) return write_failed(made.code);
  if (auto err = writer_.open(req_.files.back().temp_path)) return write_failed(err);
  return 0;
}

int FormUpload::on_data(std::string_view data) {
  if (in_file_) {
    if (room_)
      if (const int status = room_->files(files_done_ + std::max<uint64_t>(file_bytes_ + data.size(), FORM_FILE_PART_DISK_BYTES)))
        return status;
    file_bytes_ += data.size();
    if (auto err = writer_.write(data.data(), data.size())) return write_failed(err);
    return 0;
  }
  text_bytes_ += data.size();
  if (text_bytes_ > MAX_FORM_TEXT_BYTES) return refuse(FORM_TEXT_TOO_LARGE_KEY, MAX_FORM_TEXT_BYTES);
  if (text_.size() + data.size() > text_.capacity()) {
    // The field grows by doubling, within the cap, in room counted before it is taken.
    const size_t want = std::min(MAX_FORM_TEXT_BYTES, std::max({text_.size() + data.size(), 2 * text_.capacity(), FORM_TEXT_FIRST_BYTES}));
    if (room_)
      if (const int status = room_->memory(kept_ + want)) return status;
    text_.reserve(want);
  }
  text_.append(data.data(), data.size());
  return 0;
}

int FormUpload::on_part_end() {
  if (in_file_) {
    auto err = writer_.close();
    if (!err && writer_.written() != file_bytes_) err = std::make_error_code(std::errc::io_error);
    if (err) return write_failed(err);
    req_.files.back().size = file_bytes_;
    files_done_ += std::max(file_bytes_, FORM_FILE_PART_DISK_BYTES);
    in_file_ = false;
  } else if (!field_.empty()) {
    kept_ += text_.capacity();
    req_.form[field_] = std::move(text_);
  }
  text_ = std::string();
  return 0;
}

int FormUpload::write_failed(const std::error_code& ec) {
  log::error("An uploaded file could not be saved: " + ec.message());
  const int status = platform::is_disk_full(ec) ? 507 : 500;
  drop_current_file();
  return status;
}

void FormUpload::leave_current_file() {
  // Closed as it is, neither emptied nor removed: cutting gigabytes the system still holds to be
  // written takes it seconds (each page is dropped from its blocks, and a writer the disk holds
  // back holds the cut too), where a plain close takes none. The next start's sweep removes it.
  if (writer_.is_open()) (void)writer_.close();
  in_file_ = false;
}

void FormUpload::drop_current_file() {
  writer_.close();
  in_file_ = false;
  if (req_.files.empty()) return;
  drop_spooled_file(files_, req_.files.back().temp_path);
  req_.files.pop_back();
}

void take_upload(platform::FileSystem& files, const core::UploadedFile& file, const std::filesystem::path& target) {
  const platform::WriteError renamed = platform::rename_file(files, file.temp_path, target);
  if (!renamed) return;
  platform::FileWriter out(files);
  std::error_code err = out.open(target);
  if (!err) {
    // Read through the same file system: a temporary file that cannot be read is a failed copy.
    err = platform::copy_into(file.temp_path, out).code;
    if (!err && out.written() != file.size) err = std::make_error_code(std::errc::io_error);
    const std::error_code closed = out.close();
    if (!err) err = closed;
  }
  if (!err) return;
  if (const platform::WriteError left = platform::remove_file(files, target))
    log::warning("A partial copy of an upload could not be removed: " + left.describe());
  log::error("An uploaded file could not be copied: " + err.message());
  const int status = platform::is_disk_full(err) ? 507 : 500;
  const std::string key = FormUpload::error_key(status);
  throw core::HttpError(status, key, key.substr(4));
}

void drop_spooled_file(platform::FileSystem& files, const std::filesystem::path& path) {
  if (const platform::WriteError err = platform::remove_file(files, path))
    log::warning("A spooled upload could not be removed: " + err.describe());
}

std::string sanitize_upload_name(const std::string& name) {
  std::string out;
  for (char c : name) out.push_back((c == '/' || c == '\\' || c == '\0') ? '_' : c);
  return out;
}

void check_upload_name(std::string_view filename) {
  if (filename.size() > MAX_UPLOAD_NAME_BYTES)
    throw core::HttpError(422, "err_file_name_too_long", "", Json{{"max", MAX_UPLOAD_NAME_BYTES}});
}

}  // namespace tollmark::web
