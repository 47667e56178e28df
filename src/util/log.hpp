#pragma once
// The process log: "%Y-%m-%d %H:%M:%S  LEVEL    message" lines into the rotating tollmark.log of
// the program folder and, when there is one, the console. Safe from any thread. Never pass a
// secret (keys, tokens, passwords) to these functions. Control characters in a message are
// escaped, so text taken from a request can never start a line of its own or drive a terminal.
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

// The message as written: control characters (below U+0020, and U+007F) become \r, \n, \t or
// \xHH; every other byte is kept.
std::string escape_controls(std::string_view message);

// DEBUG lines: dropped at the default level (INFO).
void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
void critical(std::string_view message);
void flush();

}  // namespace tollmark::log
