#pragma once
// The HMI's entries in the Windows Application log: fetched after a record id (through the system
// tool `wevtutil`, or from a saved file in a lab set-up), decoded (UTF-16, UTF-8 or the ANSI code
// page), made one XML document and parsed into event records, oldest first. No state; safe from
// any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

inline constexpr const char* HMI_EVENT_PROVIDER = "Tarnel";
inline constexpr double WEVTUTIL_TIMEOUT_S = 180.0;

struct EventRecord {
  int64_t record_id = 0;
  std::string time_utc;  // "%Y-%m-%dT%H:%M:%S.%fZ", six fraction digits
  int64_t event_id = 0;
  int64_t pid = 0;
  std::string text;
  bool operator==(const EventRecord&) const = default;
};

// The log after record id `after` as one XML document rooted at <Events>, or nullopt when no
// source is configured or the log cannot be read; `error` receives the cause of a failed tool run
// (and is left alone otherwise).
std::optional<std::string> event_log_xml(core::App& app, int64_t after, double timeout_s,
                                         std::optional<std::string>& error);

// Bytes of the tool's output or of a saved file as UTF-8 text. Never fails.
std::string decode_event_bytes(std::string_view raw);

// The document with every XML declaration removed, trimmed, and enclosed in <Events> unless it is
// rooted there already.
std::string wrap_events(std::string_view text);

// The provider's event records with a record id above `after`, sorted. A document that is not
// well-formed gives an empty list and sets `error` to "event log XML: " and the parser's message.
std::vector<EventRecord> parse_events(std::string_view text, int64_t after, std::optional<std::string>* error = nullptr);

// "2024-05-01T08:15:42.1234567Z" -> "2024-05-01T08:15:42.123456Z"; nullopt when the text does not
// begin with a date and time.
std::optional<std::string> utc_iso(std::string_view system_time);

// Named, decimal and hexadecimal HTML character references decoded as browsers do.
std::string decode_html_refs(std::string_view text);

// `s` without leading and trailing Unicode white space (the no-break space included).
std::string trim_unicode(std::string_view s);

}  // namespace tollmark::hmi
