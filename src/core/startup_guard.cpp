#include "core/startup_guard.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>

#include "core/app.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/file_writer.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::core {
namespace {

util::Mutex g_mu;
std::filesystem::path g_log TM_GUARDED_BY(g_mu);
// The process's one file system, kept from install to exit: a note of a failed start comes after
// the App that holds it is gone.
std::shared_ptr<platform::FileSystem> g_files TM_GUARDED_BY(g_mu);
std::atomic<bool> g_started{false};
bool g_log_written TM_GUARDED_BY(g_mu) = false;  // the last note reached startup.log

std::string quote_arg(const std::string& a) { return "'" + util::replace_all(a, "\\", "\\\\") + "'"; }

// Appends `line` to the log at `path`: the first error, or none.
platform::WriteError append_line(platform::FileSystem& files, const std::filesystem::path& path, const std::string& line) {
  const std::optional<uint64_t> size = platform::file_size(files, path);
  platform::FileWriter out(files);
  if (!size) out.open(path, platform::OpenOptions{0644, false});
  else out.open_existing(path);
  out.write_at(line.data(), line.size(), size.value_or(0));
  if (out.is_open()) out.close();
  return out.error();
}

}  // namespace

void install_startup_guard(std::shared_ptr<platform::FileSystem> files, const std::filesystem::path& log_dir,
                           const std::vector<std::string>& argv) {
  {
    util::MutexLock lk(g_mu);
    g_log = log_dir / "startup.log";
    g_files = std::move(files);
  }
  std::vector<std::string> quoted;
  for (auto& a : argv) quoted.push_back(quote_arg(a));
  startup_note(std::string("start ") + VERSION + " pid=" + std::to_string(getpid()) + " argv=[" + util::join(quoted, ", ") + "]");
}

void startup_note(const std::string& text) {
  util::MutexLock lk(g_mu);
  if (g_log.empty() || !g_files) return;
  try {
    // A name there that is no file of a size to tell (a folder) is moved aside too: no note is
    // added to it.
    if (platform::exists(*g_files, g_log) &&
        platform::file_size(*g_files, g_log).value_or(std::numeric_limits<uint64_t>::max()) > STARTUP_LOG_MAX_BYTES) {
      auto backup = g_log;
      backup += ".1";
      // Kept growing when it cannot be rotated: the note matters more than the log's size.
      if (const platform::WriteError err = platform::rename_file(*g_files, g_log, backup))
        log::warning("startup.log not rotated: " + err.describe());
    }
    std::string body = text;
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
    body = util::replace_all(util::replace_all(body, "\r\n", "\n"), "\n", "\r\n");
    g_log_written = !append_line(*g_files, g_log, util::now_local() + "  " + body + "\r\n");
  } catch (const std::exception& e) {
    // The guard never fails its caller; the box then does not point at a log that lacks the note.
    log::warning(std::string("startup.log not written: ") + e.what());
    g_log_written = false;
  }
}

void mark_started() { g_started = true; }
bool startup_started() { return g_started.load(); }

std::string startup_box_text(const std::string& reason, bool started) {
  std::string log_path;
  bool written = false;
  {
    util::MutexLock lk(g_mu);
    log_path = g_log.string();
    written = g_log_written;
  }
  std::string t = started ? "Quarvel stopped because of an error: {reason}" : "Quarvel could not start: {reason}";
  if (written) t += "\n\nDetails: {log}";
  t = util::replace_all(t, "{reason}", reason);
  return util::replace_all(t, "{log}", log_path);
}

void startup_failed(const std::string& what_text) {
  bool started = g_started.load();
  std::string what = started ? "stopped on an error" : "could not start";
  startup_note(what + " (pid " + std::to_string(getpid()) + "):\n" + what_text);
  log::critical("Quarvel " + what + "\n" + what_text);
  log::flush();
  std::string reason = util::trim(util::split(what_text, '\n').front());
  platform::message_box("Quarvel", startup_box_text(reason.empty() ? "error" : reason, started));
}

void refuse_start(const std::string& message) {
  log::error(message);
  startup_note("could not start (pid " + std::to_string(getpid()) + "): " + message);
  platform::message_box("Quarvel", startup_box_text(message, false));
  log::flush();
  std::exit(1);
}

std::string folder_write_problem(platform::FileSystem& files, const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / (".write-test-" + std::to_string(getpid()));
  platform::FileWriter out(files);
  out.open(probe, platform::OpenOptions{0600, true});
  // A file with some content, synced: a full disk still lets an empty file be made.
  const std::string block(FOLDER_PROBE_BYTES, '\0');
  out.write(block.data(), block.size());
  out.sync();
  if (out.is_open()) out.close();
  const platform::WriteError err = out.error();
  if (err.code != std::errc::file_exists) {
    // A probe left behind is one small file of ours; the answer is what the write said.
    if (const platform::WriteError left = platform::remove_file(files, probe)) log::warning("Write probe not removed: " + left.describe());
  }
  if (err.disk_full())
    return "Quarvel cannot start: the disk of this PC is full (its program folder " + dir.string() +
           "). Free some space and start Quarvel again.";
  if (!err.read_only()) return "";  // reported where it matters
  return "Quarvel cannot write to its program folder " + dir.string() + " (" + err.code.message() +
         "). Give this Windows user the right to change that folder, or install Quarvel in a folder it can write, "
         "and start Quarvel again.";
}

void startup_thread_failed(const std::string& thread_name, const std::string& what) {
  if (g_started.load()) return;
  startup_note("error in thread " + (thread_name.empty() ? std::string("?") : thread_name) + " during the start:\n" + what);
}

}  // namespace tollmark::core
