/*
 * Carries a failed write as a value (WriteError) or, where a value cannot be returned, as an
 * exception (WriteFailed), and turns one into the other. The factories give errno values the
 * generic category, which read_only() relies on, while is_disk_full() accepts the system category
 * too.
 */
#include "platform/write_error.hpp"

#include <cerrno>
#include <exception>

namespace tollmark::platform {

bool WriteError::disk_full() const { return is_disk_full(code); }

bool WriteError::read_only() const {
  return code && code.category() == std::generic_category() &&
         (code.value() == EROFS || code.value() == EACCES || code.value() == EPERM);
}

std::string WriteError::describe() const {
  if (!code) return path.string() + ": written";
  return path.string() + ": " + code.message();
}

// The base class is initialised before the member, so it has read path and code by the time
// `error` is moved from.
WriteFailed::WriteFailed(WriteError error)
    : std::filesystem::filesystem_error("cannot write the file", error.path, error.code), error_(std::move(error)) {}

std::optional<WriteError> write_failure_in(const std::exception& e) {
  if (const auto* wf = dynamic_cast<const WriteFailed*>(&e)) return wf->error();
  try {
    // Does nothing when `e` carries no nested exception, and the result is then nullopt. Otherwise
    // the recursion goes down level by level until a WriteFailed turns up.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return write_failure_in(inner);
  } catch (...) {  // a nested exception that is no standard one holds no write error
  }
  return std::nullopt;
}

void throw_if_failed(const WriteError& error) {
  if (error) throw WriteFailed(error);
}

WriteError write_error(const std::error_code& ec, const std::filesystem::path& path) {
  if (!ec) return {};
  // The standard library reports errno values in the system category; keep them comparable.
  if (ec.category() == std::system_category()) return {std::error_code(ec.value(), std::generic_category()), path};
  return {ec, path};
}

WriteError errno_write_error(const std::filesystem::path& path) {
  // EIO stands in when errno is 0, since a zero code would read as a successful write.
  const int err = errno ? errno : EIO;
  return {std::error_code(err, std::generic_category()), path};
}

bool is_disk_full(const std::error_code& ec) {
  if (!ec) return false;
  const bool errno_like = ec.category() == std::generic_category() || ec.category() == std::system_category();
  return errno_like && (ec.value() == ENOSPC || ec.value() == EDQUOT);
}

}  // namespace tollmark::platform
