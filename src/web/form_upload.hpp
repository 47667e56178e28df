#pragma once
// Where a multipart/form-data body goes while it is read: text fields into Request::form (all of
// them together at most MAX_FORM_TEXT_BYTES), file parts each into a new file under the temp folder
// (Request::files), at most MAX_FORM_PARTS parts. Everything the form keeps in memory is asked of
// its FormRoom before it is taken: each part's head (its name, file name and type are kept from it),
// a fixed FORM_PART_RECORD_BYTES for the part's record, a file part's temporary path, and each
// text field as it grows. On disk each file part counts its bytes, and at least
// FORM_FILE_PART_DISK_BYTES however few it has, asked before its file is made. Every write of a
// file part is checked, its close and byte count too; a file that could not be written whole is
// removed at once and the body ends with 507 (disk full) or 500 (another write error). Every file
// is written, and removed, through the FileSystem the form is given (the App's).
#include <filesystem>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "platform/file_writer.hpp"
#include "web/caller_limits.hpp"
#include "web/multipart_reader.hpp"

namespace tollmark::web {

constexpr size_t MAX_FORM_PARTS = 1000;                  // fields and files of one form (413 above)
constexpr size_t MAX_FORM_TEXT_BYTES = 16 * 1048576;     // text fields of one form together (413 above)
constexpr uint64_t FORM_PART_RECORD_BYTES = 512;         // what each part's record counts in memory beside its head
constexpr uint64_t FORM_FILE_PART_DISK_BYTES = uint64_t{1} << 20;  // what each file part counts on disk at least
// So a LAN address holds at most this many temporary files of forms at once (2048), the LAN
// FORM_FILES_LAN_BYTES / FORM_FILE_PART_DISK_BYTES (8192).
constexpr uint64_t MAX_FORM_FILES_PER_ADDRESS = FORM_FILES_PER_ADDRESS_BYTES / FORM_FILE_PART_DISK_BYTES;

// Translation keys of the answers to an upload that could not be saved.
constexpr const char* DISK_FULL_KEY = "err_upload_disk_full";
constexpr const char* UPLOAD_NOT_SAVED_KEY = "err_upload_not_saved";
// The answer to a LAN caller whose form would take the free space this PC keeps for itself.
constexpr const char* DISK_MARGIN_KEY = "err_upload_disk_margin";
// The answers to a form past its own limits (each names its limit as "max").
constexpr const char* FORM_TOO_MANY_PARTS_KEY = "err_form_too_many_parts";
constexpr const char* FORM_TEXT_TOO_LARGE_KEY = "err_form_text_too_large";

// What a form may hold while it is read, asked before it grows: what it keeps in memory, its
// file parts on disk. Each returns 0, or the status that refuses the form.
struct FormRoom {
  virtual ~FormRoom() = default;
  // Room for `bytes` in memory in all: heads, records, paths and text fields together.
  virtual int memory(uint64_t bytes) = 0;
  // `bytes` of file parts counted in all (each at least FORM_FILE_PART_DISK_BYTES), the next write
  // included; beyond a part's own bytes, its share is never written.
  virtual int files(uint64_t bytes) = 0;
};

class FormUpload : public MultipartHandler {
 public:
  // `room`, when given, is asked before the form's text or files grow.
  FormUpload(core::Request& req, platform::FileSystem& files, std::filesystem::path temp_dir, FormRoom* room = nullptr);
  ~FormUpload() override;  // removes a file part left unfinished

  int on_part(const MultipartPart& part) override;
  int on_data(std::string_view data) override;
  int on_part_end() override;

  // The translation key for the status a write failure gave (empty for other statuses).
  static std::string error_key(int status);
  // The translation key and the limit of the refusal the form gave itself (a limit of its own
  // passed), or nullptr and 0.
  const char* refusal_key() const { return refusal_key_; }
  uint64_t refusal_max() const { return refusal_max_; }

  // Leaves the file part being written where it is, closed as it is and unremoved, for the next
  // start's sweep: a stopping server waits on the disk neither to remove it nor to cut it.
  void leave_current_file();

 private:
  int write_failed(const std::error_code& ec);
  void drop_current_file();

  core::Request& req_;
  platform::FileSystem& files_;
  std::filesystem::path temp_dir_;
  FormRoom* room_;
  int refuse(const char* key, uint64_t max);

  const char* refusal_key_ = nullptr;
  uint64_t refusal_max_ = 0;
  size_t parts_ = 0;
  size_t text_bytes_ = 0;
  uint64_t kept_ = 0;         // memory counted for what the form keeps: heads, records, paths, finished fields
  uint64_t files_done_ = 0;   // disk counted for the finished file parts
  std::string field_;
  std::string text_;
  bool in_file_ = false;
  uint64_t file_bytes_ = 0;
  platform::FileWriter writer_;
};

// Moves an uploaded file to `target` (a rename; a checked copy where the rename cannot be done).
// When the copy cannot be written whole, the partial target is removed and HttpError 507 (disk
// full) or 500 (another write error) is thrown, with the same sentences as a failed upload.
void take_upload(platform::FileSystem& files, const core::UploadedFile& file, const std::filesystem::path& target);

// Removes a spooled upload nobody took. Its failure changes no answer (the file is one of the
// program's temporaries, which the next start sweeps), so it is logged with its reason.
void drop_spooled_file(platform::FileSystem& files, const std::filesystem::path& path);

// The file name a client gave, made safe to show and to keep: no path separators, no NUL.
std::string sanitize_upload_name(const std::string& name);

// The longest file name, in bytes, that an upload route accepts: with a temporary prefix, a rip
// token and a page suffix added it still fits the 255 bytes a file name may hold. Every route that
// takes a file refuses a longer name before anything is placed, rather than keeping it cut.
constexpr size_t MAX_UPLOAD_NAME_BYTES = 200;

// Throws core::HttpError 422 `err_file_name_too_long` (with `max`) when `filename` is longer than
// MAX_UPLOAD_NAME_BYTES.
void check_upload_name(std::string_view filename);

}  // namespace tollmark::web
