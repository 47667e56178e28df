/*
 * Sends the program's log lines through spdlog's default logger. setup_logging gathers the sinks,
 * builds a logger with the line pattern and installs it, and only then raises the flag that lets
 * lines through. The level functions all pass through emit, which drops the line while that flag
 * is down and otherwise escapes the message before handing it on.
 */
#include "util/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace tollmark::log {
namespace {

// Stored after the logger is installed and never lowered again, so a thread that reads true finds
// the new logger in place.
std::atomic<bool> g_configured{false};

// Python's level names, left-aligned in seven columns.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* name = "INFO";
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: break;
    }
    std::string s(name);
    // "INFO" gets three spaces and "WARNING" none. "CRITICAL" has eight letters, so the test also
    // keeps the unsigned 7 - size from wrapping, and its message starts one column later.
    if (s.size() < 7) s.append(7 - s.size(), ' ');
    dest.append(s.data(), s.data() + s.size());
  }
  // spdlog clones formatters, for instance to give each sink its own, and needs this to copy the
  // flag.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before set_pattern, which compiles the pattern and looks up %* at that
  // moment.
  f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S  %*  %v");
  return f;
}

void emit(spdlog::level::level_enum level, std::string_view message) {
  if (!g_configured.load()) return;
  // The message is passed as an argument, not as the format string, so braces in it are printed as
  // they are.
  spdlog::log(level, "{}", escape_controls(message));
}

}  // namespace

std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char ch : message) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the 0x20 test;
    // unsigned, they are kept.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(ch);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      // High half first: 0x1B gives 1 and 11, written \x1b.
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

void setup_logging(const std::filesystem::path& base_dir, bool console) {
  std::vector<spdlog::sink_ptr> sinks;
  if (console) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  // Opening the file can throw. The sinks gathered so far are kept, so without a console the
  // logger ends up with none and its lines go nowhere.
  try {
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((base_dir / "tollmark.log").string(),
                                                                         LOG_MAX_BYTES, LOG_BACKUPS);
    sinks.push_back(file);
  } catch (const std::exception& e) {
    std::printf("  WARNING: Could not set up file logging: %s\n", e.what());
    std::fflush(stdout);
  }
  auto logger = std::make_shared<spdlog::logger>("root", sinks.begin(), sinks.end());
  logger->set_formatter(make_formatter());
  logger->set_level(spdlog::level::info);
  // Each line written is flushed at once, so it does not wait in a buffer if the process dies.
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  g_configured.store(true);
}

bool configured() { return g_configured.load(); }

void debug(std::string_view m) { emit(spdlog::level::debug, m); }
void info(std::string_view m) { emit(spdlog::level::info, m); }
void warning(std::string_view m) { emit(spdlog::level::warn, m); }
void error(std::string_view m) { emit(spdlog::level::err, m); }
void critical(std::string_view m) { emit(spdlog::level::critical, m); }
void flush() {
  if (g_configured.load()) spdlog::default_logger()->flush();
}

}  // namespace tollmark::log
