/*
 * Turns a settings document into text on disk and back, and moves damaged files out of the way.
 * Writing makes the text once and puts it first in the settings file, then in the mirror, each by
 * an atomic replace. Reading goes from bytes to UTF-8 text to a JSON object, and each way to fail
 * ends in its own status, so that a caller can tell a missing file from a locked or a damaged one.
 * Nothing is kept in memory between calls.
 */
#include "settings/settings_store.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "settings/settings_defaults.hpp"
#include "settings/settings_sanitize.hpp"
#include "util/log.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace tollmark::settings {
namespace fs = std::filesystem;

namespace {

constexpr size_t CONFIG_MAX_BYTES = 64u * 1024u * 1024u;  // a settings file larger than this is damaged

ConfigRead failed(ConfigRead::Status status, std::string error) {
  ConfigRead r;
  r.status = status;
  r.error = std::move(error);
  return r;
}

std::string errno_text(int err, const fs::path& path) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.string() + "'";
}

// Reads the whole file; `err` is the errno of the failure (0 on success).
std::optional<std::string> read_bytes(platform::FileSystem& files, const fs::path& path, int& err) {
  err = 0;
  std::unique_ptr<platform::ReadableFile> file;
  if (const std::error_code ec = files.open_for_reading(path, file)) {
    err = ec.value();
    return std::nullopt;
  }
  std::string data;
  constexpr size_t CHUNK = 65536;
  for (;;) {
    // The buffer grows by a whole chunk before the read and is cut back to what came. A file of
    // 70000 bytes takes two reads, 65536 bytes at 0 and 4464 at 65536; the second is shorter than
    // a chunk and ends the loop. A file of exactly 65536 bytes needs a second read that returns
    // nothing.
    const size_t at = data.size();
    data.resize(at + CHUNK);
    size_t got = 0;
    if (const std::error_code ec = file->read(data.data() + at, CHUNK, at, got)) {
      err = ec.value();
      return std::nullopt;
    }
    data.resize(at + got);
    // Checked after each chunk, so memory stays within one chunk of the limit. EFBIG is no
    // permission error, so read_config_file reports it at once as fs_error.
    if (data.size() > CONFIG_MAX_BYTES) {
      err = EFBIG;
      return std::nullopt;
    }
    if (got < CHUNK) break;
  }
  return data;
}

// Parser messages quote the text around the fault, which may be a secret of the document.
std::string without_quoted_text(std::string message) {
  const std::string marker = "; last read: '";
  auto at = message.find(marker);
  if (at == std::string::npos) return message;
  auto end = message.find('\'', at + marker.size());
  message.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  return message;
}

// Both files are written through here, so the mirror gets the same mode and the same number of
// replace attempts as the settings file.
platform::WriteError write_one(platform::FileSystem& files, const fs::path& target, const std::string& text) {
  platform::AtomicWriteOptions w;
  w.mode = CONFIG_FILE_MODE;
  w.replace_tries = CONFIG_REPLACE_TRIES;
  return platform::write_file_atomic(files, target, text, w);
}

}  // namespace

fs::path config_backup_path(const fs::path& path) {
  fs::path b = path;
  b += CONFIG_BACKUP_SUFFIX;
  return b;
}

std::string config_json(const Json& doc) {
  util::DumpOptions o;
  o.indent = 2;
  o.ensure_ascii = true;
  o.newline = "\r\n";
  if (!has_non_finite(doc)) return util::py_dumps(doc, o);
  log::error("Config holds a non-finite number; it is left out of the saved file");
  Json copy = doc;
  drop_non_finite(copy);
  return util::py_dumps(copy, o);
}

platform::WriteError write_config_file(platform::FileSystem& files, const Json& doc, const fs::path& path, bool blocked) {
  if (blocked) {
    log::error("Config not saved: " + path.filename().string() +
               " could not be read at startup and is kept as it is until Quarvel restarts");
    // Not saved is not saved: the change would be gone at the next start.
    return {std::make_error_code(std::errc::operation_not_permitted), path};
  }
  std::string text = config_json(doc);
  // The settings file goes first: if its write fails, the return leaves the mirror with the text
  // it had before.
  if (platform::WriteError err = write_one(files, path, text)) return err;
  if (platform::WriteError berr = write_one(files, config_backup_path(path), text))
    log::warning("Config saved, but not its backup copy: " + berr.describe());
  return {};
}

ConfigRead read_config_file(platform::FileSystem& files, const fs::path& path) {
  std::optional<std::string> bytes;
  // Only EACCES and EPERM are tried again, since a lock held by another program may pass; other
  // errors return on the first attempt. The waits block the calling thread for up to 2 seconds in
  // all, and the last attempt returns without waiting.
  for (int attempt = 1; attempt <= CONFIG_READ_TRIES; ++attempt) {
    int err = 0;
    bytes = read_bytes(files, path, err);
    if (bytes) break;
    if (err == ENOENT) return failed(ConfigRead::Status::not_found, errno_text(err, path));
    bool permission = err == EACCES || err == EPERM;
    if (!permission) return failed(ConfigRead::Status::fs_error, errno_text(err, path));
    if (attempt == CONFIG_READ_TRIES) return failed(ConfigRead::Status::permission, errno_text(err, path));
    std::this_thread::sleep_for(std::chrono::duration<double>(CONFIG_READ_RETRY_STEP_S * attempt));
  }
  // `bytes` holds a value here: the loop is left only by the break after a good read, as the last
  // failed attempt returns.
  std::string text = std::move(*bytes);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // A lone byte 0xE9, which is "é" in Windows-1252, is not valid UTF-8 and sends the whole text
  // through the fallback. Text that is valid UTF-8 is never decoded again.
  if (!util::is_strict_utf8(text)) {
    auto decoded = util::decode_cp1252(text);
    if (!decoded) return failed(ConfigRead::Status::damaged, "the file is neither UTF-8 nor Windows-1252 text");
    text = std::move(*decoded);
  }
  std::string perr;
  auto parsed = util::lenient_parse(text, &perr);
  if (!parsed) return failed(ConfigRead::Status::damaged, perr.empty() ? "not valid JSON" : without_quoted_text(perr));
  if (!parsed->is_object())
    return failed(ConfigRead::Status::damaged, "not a JSON object (" + util::py_type_name(*parsed) + ")");
  ConfigRead r;
  r.value = std::move(*parsed);
  return r;
}

std::optional<fs::path> set_aside(platform::FileSystem& files, const fs::path& path, const std::string& label) {
  std::string first = path.string() + "." + label + "-" + util::file_stamp();
  fs::path candidate = first;
  platform::FileStatus st;
  // link_status gives an error when it finds nothing under the name, and that ends the search. If
  // the plain name is taken, the next one tried ends in "-2".
  for (int n = 2; !files.link_status(candidate, st); ++n) candidate = first + "-" + std::to_string(n);
  // A rename takes the damaged file away from `path`; the copy made when renaming fails leaves it
  // there as well.
  const platform::WriteError renamed = platform::rename_file(files, path, candidate);
  if (!renamed) {
    // The kept file is set aside all the same; one left readable by others is said in the log.
    if (const platform::WriteError moded = platform::set_file_mode(files, candidate, CONFIG_FILE_MODE))
      log::warning("The kept copy of " + path.filename().string() + " keeps its mode: " + moded.code.message());
    return candidate;
  }
  // The copy keeps the damaged file's time, so that the kept one tells when the damage was written.
  const platform::WriteError copied = platform::copy_file_checked(files, path, candidate, platform::OpenOptions{CONFIG_FILE_MODE, true}, true);
  if (!copied) return candidate;
  log::error("Could not keep a copy of " + path.filename().string() + ": rename: " + renamed.code.message() +
             "; copy: " + copied.code.message());
  return std::nullopt;
}

}  // namespace tollmark::settings
