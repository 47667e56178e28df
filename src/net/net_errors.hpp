#pragma once
// The network-error vocabulary: one short stable code and one fixed English sentence for every
// failed file or network operation the operator should understand. Codes are stored with failed
// artifacts and returned under "code"; sentences name the target (usually the share root).
// Safe from any thread.
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tollmark::net {

// An operating-system error as the vocabulary needs it: the POSIX number, the Windows number
// Windows would have reported, whether it was a time-out, and a code set by an operation that
// knows better than the raw error (quarvel_code, e.g. "target_in_use").
class OsError : public std::runtime_error {
 public:
  OsError(std::string message, int err_no, std::optional<int> winerror = std::nullopt, std::string filename = "");
  int err_no;                   // 0: none
  std::optional<int> winerror;  // Windows error number, when known
  std::string filename;
  std::string quarvel_code;     // takes precedence in net_error_code when not empty
  bool timeout = false;
};

// The error of a failed file-system call on `path` (errno `err`), with its Windows meaning. With
// `path_is_folder` a missing path is a missing folder (Windows "path not found").
OsError os_error(int err, const std::filesystem::path& path, std::string_view what = "", bool path_is_folder = false);
// The same for a std::filesystem error.
OsError os_error(const std::filesystem::filesystem_error& e);
// A time-out error.
OsError timeout_error(std::string message);

// The code for Windows error number `winerror`, or nullopt when the table has none.
std::optional<std::string> win_error_code(int winerror);

// The code of a failure; never throws. OsError, std::filesystem::filesystem_error and
// std::system_error are understood; anything else is "unknown".
std::string net_error_code(const std::exception& e);
std::string net_error_code(const std::exception_ptr& e);

// The sentence of `code` (an unknown code takes the sentence of "unknown") with every {target}
// replaced by `target`.
std::string net_error_sentence(std::string_view code, std::string_view target);

// "code|sentence", the form stored with failed records.
std::string net_error_record(std::string_view code, std::string_view target);

}  // namespace tollmark::net
