#pragma once
// The process log: "%Y-%m-%d %H:%M:%S  LEVEL    message" lines into the rotating tollmark.log of
// the program folder and, when there is one, the console. Safe from any thread. Never pass a
// secret (keys, tokens, passwords) to these functions.
#include <filesystem>
#include <string>
#include <string_view>

namespace tollmark::log {

constexpr size_t LOG_MAX_BYTES = 5242880;  // one file before rotation
constexpr size_t LOG_BACKUPS = 3;          // rotated copies kept

// Sets the root log to INFO with a console sink (when `console`) and the rotating file
// `base_dir/tollmark.log`. When the file cannot be opened it prints a warning to standard output
// and logs to the console only. Calling it again replaces the sinks.
void setup_logging(const std::filesystem::path& base_dir, bool console);

// True once setup_logging has run (before it, log lines are dropped).
bool configured();

void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
void critical(std::string_view message);
void flush();

}  // namespace tollmark::log
