#pragma once
// The Prepare tool's working sets: every file of one artwork lies in `_prepare_temp` of the program
// folder under a name that begins with its temp id. The folder listing is the whole state.
#include <filesystem>
#include <mutex>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/write_error.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

inline constexpr const char* PREPARE_TEMP_DIR = "_prepare_temp";
inline constexpr std::string_view PREPARE_ALLOWED_EXT[] = {".pdf", ".png", ".jpg", ".jpeg", ".tif", ".tiff"};
inline constexpr const char* NOBG_SUFFIX = "_nobg.png";
inline constexpr const char* PLACED_SUFFIX = "_placed.pdf";
inline constexpr const char* FINAL_SUFFIX = "_final.pdf";

std::filesystem::path prepare_temp_dir(const core::App& app);

// 8 to 36 characters, each a lower-case hexadecimal digit or a hyphen.
bool prepare_valid_temp_id(std::string_view temp_id);
// The `temp_id` member of a request body; "" (which the rule refuses) when absent or not text.
std::string temp_id_of(const Json& body);
// The first 12 hexadecimal digits of a random UUID.
std::string new_temp_id();

// The lower-cased extension from the last dot (a dot that only leads the name does not count).
std::string lower_extension(std::string_view filename);
// "pdf" for ".pdf", otherwise "image".
std::string file_type_for(std::string_view filename);
// Every character that is not a letter, digit or underscore of any script, a full stop or a hyphen
// becomes an underscore.
std::string safe_name(std::string_view filename);

// The working set's source: "<id>_<name>" that is none of its later stages; nullopt when missing.
std::optional<std::filesystem::path> find_source(const core::App& app, std::string_view temp_id);
std::filesystem::path stage_path(const core::App& app, std::string_view temp_id, const char* suffix);
// Removes one stage file of the working set through the App's file system; nothing when it is not
// there. Throws platform::WriteFailed when it is there and cannot be removed.
void remove_stage(const core::App& app, std::string_view temp_id, const char* suffix);

// Removes every file "<id>_*" of the working folder through the App's file system, the folder
// synced after, so that the removals survive a power cut. The first removal that failed (the others
// are still tried), or the sync's error, or none.
platform::WriteError remove_working_set(const core::App& app, std::string_view temp_id);

// One mutex per temp id, so that the steps of one working set never interleave.
class WorkingSetLocks {
 public:
  explicit WorkingSetLocks(core::App&) {}
  std::shared_ptr<std::mutex> lock_for(const std::string& temp_id);

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

// Holds the working set's mutex for as long as it lives.
class WorkingSetGuard {
 public:
  WorkingSetGuard(core::App& app, const std::string& temp_id);

 private:
  std::shared_ptr<std::mutex> mu_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tollmark::prep
