#pragma once
// The start-up guard: notes in startup.log (beside the executable, or the program folder) for the
// start, serving, refusals and failures, and the error box for a start that fails.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::core {

constexpr size_t STARTUP_LOG_MAX_BYTES = 524288;

// Fixes the log's folder and the file system its notes are written through (the one main gives the
// App: the guard outlives the App, to note a start that fails) and notes
// "start <version> pid=<pid> argv=[...]".
void install_startup_guard(std::shared_ptr<platform::FileSystem> files, const std::filesystem::path& log_dir,
                           const std::vector<std::string>& argv);
// Appends one note (CRLF line breaks, rotation to startup.log.1 past the limit); never fails.
void startup_note(const std::string& text);
void mark_started();          // serving has begun
bool startup_started();
// An error that escaped the main path: note, CRITICAL line, error box. The caller exits with 1.
void startup_failed(const std::string& what);
// A refused start: ERROR line, note, box; exits the process with 1.
[[noreturn]] void refuse_start(const std::string& message);
// A thread failure before serving begins is noted too.
void startup_thread_failed(const std::string& thread_name, const std::string& what);
// The box's text; it points at startup.log only when the last note could be written there.
std::string startup_box_text(const std::string& reason, bool started);
// Bytes the start writes and syncs in its folder to learn whether it can write there.
constexpr size_t FOLDER_PROBE_BYTES = 4096;
// Why the program cannot write into its folder `dir` (a full disk, or a folder it may not write;
// the sentence names it), or "" when it can.
std::string folder_write_problem(platform::FileSystem& files, const std::filesystem::path& dir);

}  // namespace tollmark::core
