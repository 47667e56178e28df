/*
 * Answers requests for the print log from the tables the import has filled, so a request never
 * runs the event-log tool itself. The handler asks the PrintLog service for a new run when the
 * last one is too old, then turns the `from` and `to` arguments into UTC text and uses them to
 * filter hmi_prints by start time. The rows it gets back are summed into totals, by part and by
 * file, and returned with facts about the import. The service must therefore be available from the
 * App before a request comes in.
 */
#include "hmi/print_log_routes.hpp"

#include <ctime>
#include <map>
#include <vector>

#include "core/app.hpp"
#include "hmi/hmi_paths.hpp"
#include "hmi/print_assembly.hpp"
#include "hmi/print_linking.hpp"
#include "hmi/print_log.hpp"
#include "isi/printer_models.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

namespace {

constexpr int64_t DEFAULT_LIMIT = 1000;
constexpr int64_t MAX_LIMIT = 10000;

// False also when the text is too short, so a caller may read the characters of a range that
// passed.
bool digits_at(const std::string& s, size_t at, size_t n) {
  if (s.size() < at + n) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The range must have passed digits_at: std::stoi throws on text that doesn't start with a number.
int num(const std::string& s, size_t at, size_t n) { return std::stoi(s.substr(at, n)); }

// The month is checked before it indexes DAYS. Century years are leap only when divisible by 400:
// 2000 has a 29 February, 1900 has none.
bool valid_date(int y, int m, int d) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The fields have fixed widths because the result is compared with start_utc as text, where order
// of characters has to be order of time. `micro` must lie in 0 to 999999.
std::string format_utc_micro(time_t t, int micro) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06dZ", micro);
  return std::string(buf) + frac;
}

time_t local_epoch(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime work out whether summer time applies on that date; a fixed 0 or 1 would shift
  // times by an hour for part of the year.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

double round2(double v) { return isi::round_half_even(v, 2); }

}  // namespace

// nullopt for empty or malformed text, which the handler treats as no bound. `end` matters for a
// bare date only: the bound becomes the next local midnight, so that the whole day falls below it.
std::optional<std::string> utc_bound(const std::string& value, bool end) {
  const std::string v = util::trim(value);
  if (v.empty()) return std::nullopt;
  if (v.size() == 10 && digits_at(v, 0, 4) && v[4] == '-' && digits_at(v, 5, 2) && v[7] == '-' && digits_at(v, 8, 2)) {
    const int y = num(v, 0, 4), m = num(v, 5, 2), d = num(v, 8, 2);
    if (!valid_date(y, m, d)) return std::nullopt;
    // The day may run past the month's end, as mktime normalizes it: an end of 2024-03-31 is
    // passed as 32 March and becomes 1 April 00:00 local, which on a PC at UTC+2 is
    // 2024-03-31T22:00:00.000000Z.
    return format_utc_micro(local_epoch(y, m, d + (end ? 1 : 0), 0, 0, 0), 0);
  }
  // Turns the Z suffix into a zero offset, so the offset code below handles both.
  const std::string t = util::replace_all(v, "Z", "+00:00");
  if (!(t.size() >= 10 && digits_at(t, 0, 4) && t[4] == '-' && digits_at(t, 5, 2) && t[7] == '-' && digits_at(t, 8, 2)))
    return std::nullopt;
  const int y = num(t, 0, 4), mo = num(t, 5, 2), d = num(t, 8, 2);
  if (!valid_date(y, mo, d)) return std::nullopt;
  int h = 0, mi = 0, s = 0, micro = 0;
  size_t i = 10;
  // The time may stop after the hour, the minute or the second; what is absent stays 0.
  if (i < t.size() && (t[i] == 'T' || t[i] == ' ')) {
    if (!digits_at(t, i + 1, 2)) return std::nullopt;
    h = num(t, i + 1, 2);
    i += 3;
    if (i < t.size() && t[i] == ':') {
      if (!digits_at(t, i + 1, 2)) return std::nullopt;
      mi = num(t, i + 1, 2);
      i += 3;
      if (i < t.size() && t[i] == ':') {
        if (!digits_at(t, i + 1, 2)) return std::nullopt;
        s = num(t, i + 1, 2);
        i += 3;
        if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
          size_t k = i + 1;
          std::string frac;
          while (k < t.size() && t[k] >= '0' && t[k] <= '9') frac += t[k++];
          if (frac.empty()) return std::nullopt;
          // Padded on the right, then cut to six digits: ".5" gives 500000 and ".1234567" gives
          // 123456.
          micro = std::stoi((frac + "000000").substr(0, 6));
          i = k;
        }
      }
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  }
  std::optional<int> offset_s;
  // Whatever is left must be an offset, with or without colons; other trailing text rejects the
  // value.
  if (i < t.size()) {
    if (t[i] != '+' && t[i] != '-') return std::nullopt;
    const int sign = t[i] == '-' ? -1 : 1;
    std::string rest = util::replace_all(t.substr(i + 1), ":", "");
    if (rest.size() != 4 && rest.size() != 6) return std::nullopt;
    if (!digits_at(rest, 0, rest.size())) return std::nullopt;
    const int oh = num(rest, 0, 2), om = num(rest, 2, 2), os = rest.size() == 6 ? num(rest, 4, 2) : 0;
    if (oh > 23 || om > 59 || os > 59) return std::nullopt;
    offset_s = sign * (oh * 3600 + om * 60 + os);
  }
  time_t epoch = 0;
  if (offset_s) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    // Local time is UTC plus the offset, so the offset is subtracted: 12:00+02:00 has 7200 s and
    // gives 10:00Z. timegm ignores the PC's time zone.
    epoch = timegm(&tm) - *offset_s;
  } else {
    // Without an offset the time is read in the PC's own zone.
    epoch = local_epoch(y, mo, d, h, mi, s);
  }
  return format_utc_micro(epoch, micro);
}

namespace {

core::Response api_print_log(core::App& app, core::Request& req) {
  // The reply is made from what is stored; a stale import is only asked for, never waited on (the
  // event-log tool may take minutes), so the next poll shows what it found.
  auto log = app.service<PrintLog>();
  const auto age = log->seconds_since_run();
  // No age means that no run has succeeded since the service was created, so a run is asked for
  // then too.
  if (!age || *age > PRINT_LOG_FRESH_S) log->wake();
  const auto lo = utc_bound(req.query_arg("from"));
  const auto hi = utc_bound(req.query_arg("to"), true);
  int64_t limit = DEFAULT_LIMIT;
  if (req.has_query("limit")) {
    std::string l = util::trim(req.query_arg("limit"));
    if (!l.empty() && l[0] == '+') l.erase(0, 1);
    limit = util::parse_int(l).value_or(DEFAULT_LIMIT);
  }
  // 0 and negative limits become 1, and 20000 becomes 10000.
  limit = std::clamp<int64_t>(limit, 1, MAX_LIMIT);

  // Each condition is pushed with its value, so that values and question marks stay in the same
  // order; the row limit must be added last.
  std::vector<std::string> conds;
  std::vector<core::Value> params;
  if (lo) conds.push_back("start_utc >= ?"), params.emplace_back(*lo);
  if (hi) conds.push_back("start_utc < ?"), params.emplace_back(*hi);
  std::string cols = "id, start_record_id";
  for (const char* c : PRINT_COLS) cols += std::string(", ") + c;
  cols += ", job_id, part, hmi_part, recipe_snapshot_id";
  const std::string sql = "SELECT " + cols + " FROM hmi_prints " +
                          (conds.empty() ? std::string() : "WHERE " + util::join(conds, " AND ")) +
                          " ORDER BY start_utc DESC, id DESC LIMIT ?";
  // One row more than asked for shows whether others were left out, without a second count.
  params.emplace_back(limit + 1);

  std::vector<Json> rows;
  Json facts;
  std::optional<std::string> bookmark;
  {
    auto conn = app.db.connect();
    rows = conn.query(sql, params);
    // Over an empty hmi_log this still yields a row, with a count of 0 and null times.
    facts = conn.query_one("SELECT COUNT(*) AS n, MIN(time_utc) AS lo, MAX(time_utc) AS hi FROM hmi_log").value_or(Json::object());
    bookmark = meta(conn, PRINT_LOG_BOOKMARK);
  }
  const bool truncated = static_cast<int64_t>(rows.size()) > limit;
  if (truncated) rows.resize(static_cast<size_t>(limit));

  Json prints = Json::array();
  // The totals cover the returned rows only, so they are partial when `truncated` is true.
  double seconds = 0;
  int64_t clean = 0, aborts = 0, interrupted = 0, queued = 0;
  Json by_part = Json::object(), by_file = Json::object();
  auto add_to = [](Json& table, const std::string& key, double secs) {
    Json& e = table[key];
    if (e.is_null()) e = Json{{"count", 0}, {"print_seconds", 0.0}};
    e["count"] = e["count"].get<int64_t>() + 1;
    e["print_seconds"] = round2(e["print_seconds"].get<double>() + secs);
  };
  for (auto& r : rows) {
    // Made a real boolean for the reply; the get<bool>() below depends on it.
    r["queue"] = util::truthy(r["queue"]);
    const double secs = r["duration_s"].is_number() ? r["duration_s"].get<double>() : 0.0;
    const std::string ended = util::get_text(r, "ended");
    seconds += secs;
    // Other endings fall into none of the three counts, which can therefore add up to less than
    // `count`.
    if (ended == "clean") ++clean;
    else if (ended == "stopped") ++aborts;
    else if (ended == "restart" || ended == "unknown") ++interrupted;
    if (r["queue"].get<bool>()) ++queued;
    // Prints without a part are gathered under the empty key.
    add_to(by_part, r["part"].is_string() ? r["part"].get<std::string>() : std::string(), secs);
    add_to(by_file, util::get_text(r, "isi_name"), secs);
    prints.push_back(r);
  }
  Json summary = {{"count", prints.size()},  {"print_seconds", round2(seconds)}, {"clean", clean},
                  {"aborts", aborts},        {"interrupted", interrupted},       {"queue", queued},
                  {"by_part", by_part},      {"by_file", by_file}};
  const auto bm = bookmark ? util::parse_int(util::trim(*bookmark)) : std::nullopt;
  // Each getter takes the service's lock by itself, so a run may finish between the two calls.
  const auto last_run = log->last_run();
  const auto last_error = log->last_error();
  Json log_facts = {{"entries", facts.value("n", 0)},
                    {"first_utc", util::get_or(facts, "lo")},
                    {"last_utc", util::get_or(facts, "hi")},
                    {"bookmark", bm ? Json(*bm) : Json(nullptr)},
                    {"last_run", last_run ? Json(*last_run) : Json(nullptr)},
                    {"error", last_error ? Json(*last_error) : Json(nullptr)}};
  // The Windows event-log tool may not exist on this system at all: then the log cannot be read
  // here, which the page says in words instead of the tool's failure.
  const std::string source = hmi_event_log(app);
  // Looked up only when the source is the tool itself; any other configured source skips the
  // check.
  const bool tool_missing = source == HMI_EVENT_LOG_TOOL && !platform::find_tool(HMI_EVENT_LOG_TOOL);
  if (tool_missing) log_facts["error"] = nullptr;
  return core::Response::json({{"available", !source.empty() && !tool_missing},
                              {"reader_missing", tool_missing},
                              {"log", log_facts},
                              {"prints", prints},
                              {"summary", summary},
                              {"truncated", truncated}});
}

}  // namespace

void register_print_log_routes(core::App& app, core::HandlerMap& handlers) {
  // The handler holds `app` by reference, so the App must outlive the handler map.
  handlers["api_print_log"] = [&app](core::Request& req) { return api_print_log(app, req); };
}

}  // namespace tollmark::hmi
