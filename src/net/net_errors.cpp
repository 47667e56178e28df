/*
 * Turns operating-system failures into short codes and the codes into sentences for the operator.
 * The os_error and timeout_error functions build an OsError that carries errno, the Windows number
 * and a time-out flag; net_error_code reduces an exception to a code through code_for, and
 * net_error_sentence looks up the wording. The two constant tables are the only shared data and do
 * not change.
 */
#include "net/net_errors.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/win_net.hpp"
#include "util/text.hpp"

namespace tollmark::net {
namespace {

// Searched from the top for an equal number; several numbers may share one code. The array length
// must match the rows, because spare entries would hold a null code pointer.
constexpr std::array<std::pair<int, const char*>, 13> NET_ERROR_CODES{{
    {53, "host_not_found"},
    {51, "host_not_found"},
    {3, "folder_missing"},
    {67, "no_such_share"},
    {1326, "sign_in_refused"},
    {5, "access_denied"},
    {64, "host_not_found"},
    {59, "link_dropped"},
    {1231, "link_dropped"},
    {121, "timed_out"},
    {112, "disk_full"},
    {32, "file_in_use"},
    {2, "file_missing"},
}};

// The "unknown" row must stay, since net_error_sentence falls back to it. Codes such as
// "rate_limited" do not come from code_for; they reach this table through quarvel_code or a direct
// call.
constexpr std::array<std::pair<const char*, const char*>, 17> NET_ERROR_SENTENCES{{
    {"host_not_found", "Cannot reach {target}. The PC may be off, or the name may be wrong."},
    {"no_such_share", "{target} answered but there is no share with that name."},
    {"sign_in_refused", "{target} refused the sign-in. Check the user name and password for that PC."},
    {"access_denied", "{target} refused access to that folder."},
    {"link_dropped", "The connection to {target} dropped."},
    {"timed_out", "{target} did not answer in time."},
    {"disk_full", "The disk behind {target} is full."},
    {"file_in_use", "Another program has that file open on {target}."},
    {"target_in_use", "Could not replace that file on {target}. The printer may have it open, or the file may be read only."},
    {"delete_in_use", "Could not delete {target}. The printer may have it open, or the file may be read only."},
    {"no_folder", "No printer folder is configured for this job's category."},
    {"folder_missing", "{target} does not exist on this PC. It may have been renamed or deleted."},
    {"file_missing", "That file is no longer in {target}. It may have been moved or deleted."},
    {"folder_unreachable", "{target} is not reachable."},
    {"unknown", "Could not reach {target}."},
    {"unknown_host", "{target} is not the host of any folder configured in Quarvel yet. Save that folder's path in Settings first, then sign in."},
    {"rate_limited", "Too many sign-in attempts for {target} in the last minute. Wait and try again."},
}};

// Picks by precedence: the time-out flag, then the Windows number, then errno. A Windows number
// that the table lacks gives "unknown" without a look at errno. ENOENT alone gives
// "host_not_found", while Windows number 2 gives "file_missing".
std::string code_for(bool timeout, std::optional<int> winerror, int err_no) {
  if (timeout) return "timed_out";
  if (winerror) return win_error_code(*winerror).value_or("unknown");
  switch (err_no) {
    case ENOENT:
      return "host_not_found";
    case EACCES:
    case EPERM:
      return "access_denied";
    case ENOSPC:
      return "disk_full";
    case ETIMEDOUT:
      return "timed_out";
    default:
      return "unknown";
  }
}

}  // namespace

OsError::OsError(std::string message, int err_no_, std::optional<int> winerror_, std::string filename_)
    : std::runtime_error(std::move(message)), err_no(err_no_), winerror(winerror_), filename(std::move(filename_)) {}

// Builds the message as "what: system text: 'path'", leaving out the parts that are empty.
OsError os_error(int err, const std::filesystem::path& path, std::string_view what, bool path_is_folder) {
  std::string text = std::string(std::error_code(err, std::generic_category()).message());
  if (!what.empty()) text = std::string(what) + ": " + text;
  if (!path.empty()) text += ": '" + path.string() + "'";
  OsError e(text, err, platform::windows_error_for(err, path), path.string());
  // Changes the Windows number from 2 to 3, so that net_error_code answers "folder_missing"
  // instead of "file_missing".
  if (path_is_folder && e.winerror && *e.winerror == platform::WIN_FILE_NOT_FOUND) e.winerror = platform::WIN_PATH_NOT_FOUND;
  e.timeout = err == ETIMEDOUT;
  return e;
}

OsError os_error(const std::filesystem::filesystem_error& e) {
  OsError out(e.what(), e.code().value(), std::nullopt, e.path1().string());
  // Error values of other categories are numbered differently, so they get no Windows number.
  if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
    out.winerror = platform::windows_error_for(e.code().value(), e.path1());
  // Compares with the portable condition rather than a raw number, so the error's own category
  // decides whether it means a time-out.
  out.timeout = e.code() == std::errc::timed_out;
  return out;
}

OsError timeout_error(std::string message) {
  OsError e(std::move(message), ETIMEDOUT, std::nullopt);
  e.timeout = true;
  return e;
}

std::optional<std::string> win_error_code(int winerror) {
  for (const auto& [number, code] : NET_ERROR_CODES)
    if (number == winerror) return std::string(code);
  return std::nullopt;
}

// A quarvel_code set by the failed operation wins over what the raw numbers say.
std::string net_error_code(const std::exception& e) {
  if (const auto* os = dynamic_cast<const OsError*>(&e)) {
    if (!os->quarvel_code.empty()) return os->quarvel_code;
    return code_for(os->timeout, os->winerror, os->err_no);
  }
  // Must be tested before std::system_error, its base class; otherwise the path would be lost to
  // windows_error_for.
  if (const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return net_error_code(os_error(*fe));
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
    bool posix = se->code().category() == std::generic_category() || se->code().category() == std::system_category();
    if (!posix) return "unknown";
    // A plain system_error carries no path, so an empty one is passed.
    return code_for(se->code() == std::errc::timed_out, platform::windows_error_for(se->code().value(), {}), se->code().value());
  }
  return "unknown";
}

std::string net_error_code(const std::exception_ptr& e) {
  // Rethrowing a null exception_ptr is undefined, so it is answered first.
  if (!e) return "unknown";
  try {
    // Rethrowing is how the stored exception gets its type back, which the overload above needs
    // for its casts.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return net_error_code(ex);
  } catch (...) {  // not a standard exception: it has nothing more to tell
    return "unknown";
  }
}

// One pass finds both the wanted sentence and the fallback, so the order of the rows does not
// matter.
std::string net_error_sentence(std::string_view code, std::string_view target) {
  const char* sentence = nullptr;
  const char* fallback = nullptr;
  for (const auto& [c, s] : NET_ERROR_SENTENCES) {
    if (code == c) sentence = s;
    if (std::string_view(c) == "unknown") fallback = s;
  }
  return util::replace_all(sentence ? sentence : fallback, "{target}", target);
}

// Keeps the given code even when the table lacks it; only the sentence then falls back.
// "disk_full" with \\NAS\Art gives "disk_full|The disk behind \\NAS\Art is full."
std::string net_error_record(std::string_view code, std::string_view target) {
  return std::string(code) + "|" + net_error_sentence(code, target);
}

}  // namespace tollmark::net
