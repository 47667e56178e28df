/*
 * Builds the JSON of one site pulse from the jobs database, the log files, the configured folders
 * and the running state. build_pulse makes sure of the install id first, picks two time windows,
 * runs window_counts over both and adds now_facts. A window includes its start and excludes its
 * end, and its bounds become text in the form of the stamps they are compared with: local time for
 * jobs and logs, UTC for prints. Queuing the pulse and recording its build time are left to the
 * caller.
 */
#include "setup/telemetry/pulse_content.hpp"

#include <cmath>
#include <ctime>
#include <set>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "hmi/hmi_paths.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/printer_models.hpp"
#include "net/configured_folders.hpp"
#include "net/folder_probe.hpp"
#include "rip/presets/onyx_program.hpp"
#include "rip/publish/publish_queue.hpp"
#include "setup/maker_server.hpp"
#include "setup/pulse_store.hpp"
#include "platform/file_system.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::setup {
namespace {

constexpr const char* LOG_FILES[] = {"tollmark.log", "tollmark.log.1", "tollmark.log.2", "tollmark.log.3"};
constexpr size_t LOG_READ_BYTES = 1 << 16;      // one read of a log file
constexpr size_t LOG_LINE_HEAD_BYTES = 4096;  // what is kept of a log line: its stamp and level

// The time is floored to the whole second that contains it, so 12.9 gives second 12. The longest
// result of the formats used here is 27 characters, well inside the buffer; strftime returns 0 for
// a text that does not fit, which would come out as an empty string.
std::string format(double epoch, const char* fmt, bool utc) {
  std::time_t t = static_cast<std::time_t>(std::floor(epoch));
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

double round_to(double v, int places) {
  double f = std::pow(10.0, places);
  return std::round(v * f) / f;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The local time stamp of a line that starts an ERROR or CRITICAL record, else empty: a
// "YYYY-MM-DD HH:MM:SS" at the very start, white space, then the level name ending at a word end.
std::string_view error_stamp(std::string_view line) {
  static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
  // The 19 characters of the stamp need at least one white-space character and one more after
  // them, so the indexing below stays inside the line.
  if (line.size() < shape.size() + 2) return {};
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !digit(line[i]) : line[i] != shape[i]) return {};
  size_t i = shape.size();
  size_t ws = i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f' || line[i] == '\v')) ++i;
  if (i == ws) return {};
  std::string_view rest = line.substr(i);
  // The character after the level decides: "ERROR:" counts, while "ERRORS" and "ERROR_X" do not.
  // The returned view points into `line` and lives no longer than the caller's buffer.
  for (std::string_view level : {std::string_view("ERROR"), std::string_view("CRITICAL")}) {
    if (rest.substr(0, level.size()) != level) continue;
    if (rest.size() == level.size()) return line.substr(0, shape.size());
    char next = rest[level.size()];
    if (!(std::isalnum(static_cast<unsigned char>(next)) || next == '_')) return line.substr(0, shape.size());
  }
  return {};
}

bool print_log_available(core::App& app) {
  try {
    Json paths = hmi::hmi_paths(app);
    Json ev = util::get_or(paths, "event_log");
    return ev.is_string() && !ev.get<std::string>().empty();
  } catch (...) {  // paths that cannot be worked out are no print log to report
    return false;
  }
}

// Calls `fn` with the head of each line of the file at `path` (at most LOG_LINE_HEAD_BYTES of it:
// a stamp and a level are all that is looked at), reading it in pieces; the error of its open or
// of a read (the lines before it were seen).
template <typename Fn>
std::error_code each_log_line_head(platform::FileSystem& files, const std::filesystem::path& path, Fn&& fn) {
  std::unique_ptr<platform::ReadableFile> file;
  if (std::error_code ec = files.open_for_reading(path, file)) return ec;
  std::string block(LOG_READ_BYTES, '\0');
  // Kept across reads, so that a line split between two blocks is put together again before `fn`
  // sees it.
  std::string head;
  bool cut = false;  // the current line's head is full: the rest of the line is skipped
  uint64_t offset = 0;
  for (;;) {
    size_t got = 0;
    if (std::error_code ec = file->read(block.data(), block.size(), offset, got)) return ec;
    if (got == 0) break;
    offset += got;
    std::string_view piece(block.data(), got);
    while (!piece.empty()) {
      const size_t nl = piece.find('\n');
      const std::string_view part = piece.substr(0, nl);
      if (!cut) {
        // While `cut` is false the head is shorter than the limit, so the subtraction cannot wrap.
        // Of a 10000-byte line the first 4096 bytes are kept, `cut` is set, and the rest is passed
        // over up to its newline.
        head.append(part.substr(0, LOG_LINE_HEAD_BYTES - head.size()));
        cut = head.size() == LOG_LINE_HEAD_BYTES;
      }
      // No newline left in this block: the line goes on in the next one, so head and `cut` must
      // stay as they are.
      if (nl == std::string_view::npos) break;
      fn(std::string_view(head));
      head.clear();
      cut = false;
      piece.remove_prefix(nl + 1);
    }
  }
  // A last line without a newline is handed over here; after a final newline the head is empty and
  // nothing is added.
  if (!head.empty()) fn(std::string_view(head));
  return {};
}

// Holds the steady time of its own construction, which uptime_s is counted from.
struct PulseClock {
  explicit PulseClock(core::App&) : started(util::steady_seconds()) {}
  double started;
};

}  // namespace

// Fixed width with the largest unit first, so comparing two of these texts as strings orders them
// by time. The fraction in utc_ts is a constant: bounds fall on whole seconds.
std::string local_ts(double epoch) { return format(epoch, "%Y-%m-%d %H:%M:%S", false); }
std::string utc_ts(double epoch) { return format(epoch, "%Y-%m-%dT%H:%M:%S.000000Z", true); }
std::string iso_ts(double epoch) { return format(epoch, "%Y-%m-%dT%H:%M:%SZ", true); }

double pulse_started(core::App& app) { return app.service<PulseClock>()->started; }

int64_t error_lines(const core::App& app, double start, double end) {
  std::string lo = local_ts(start), hi = local_ts(end);
  int64_t count = 0;
  for (const char* name : LOG_FILES) {
    const std::filesystem::path path = app.paths.base_dir / name;
    const std::error_code ec =
        each_log_line_head(app.files(), path, [&](std::string_view line) {
          std::string_view stamp = error_stamp(line);
          // A stamp equal to `lo` counts and one equal to `hi` does not, so a record on the border
          // of two adjoining windows is counted once. Lines without a stamp at their start, such
          // as the further lines of a multi-line record, add nothing.
          if (!stamp.empty() && lo <= stamp && stamp < hi) ++count;
        });
    // A log that does not exist is passed over silently. Another error is logged, and the lines
    // counted before it stay in the result.
    if (ec && ec != std::errc::no_such_file_or_directory)
      log::warning("Site pulse: cannot read " + path.filename().string() + ": " + ec.message());
  }
  return count;
}

Json window_counts(core::App& app, double start, double end) {
  std::string lo = local_ts(start), hi = local_ts(end);
  // Null means there is no print log to count from, which a reader of the pulse can tell from 0
  // prints in the window.
  Json prints = nullptr, aborts = nullptr;
  int64_t jobs_sent = 0;
  std::vector<std::string> ids;
  size_t matched = 0;
  std::vector<double> totals(isi::ALL_INK_DB_CHANNELS.size(), 0.0);
  {
    auto db = app.db.connect();
    if (print_log_available(app)) {
      // The comparison gives 1 or 0 per row, so SUM counts the stopped prints. Over no rows SUM
      // gives NULL, which is turned into 0 below.
      auto st = db.prepare("SELECT COUNT(*), SUM(ended = 'stopped') FROM hmi_prints WHERE start_utc >= ? AND start_utc < ?");
      st.bind(1, utc_ts(start)).bind(2, utc_ts(end));
      if (st.step()) {
        prints = st.is_null(0) ? 0 : st.get_int64(0);
        aborts = st.is_null(1) ? 0 : st.get_int64(1);
      }
    }
    {
      auto st = db.prepare("SELECT COUNT(*) FROM jobs WHERE COALESCE(adopted, 0) = 0 AND timestamp >= ? AND timestamp < ?");
      st.bind(1, lo).bind(2, hi);
      if (st.step()) jobs_sent = st.get_int64(0);
    }
    // A job with several parsed artifacts must add its ink once, though every artifact counts as
    // matched: three artifacts of two jobs give matched 3 and two ids.
    std::set<std::string> distinct;
    {
      auto st = db.prepare(
          "SELECT a.job_id FROM job_artifacts a JOIN jobs j ON j.id = a.job_id WHERE a.role = 'isi' AND "
          "a.status = 'parsed' AND COALESCE(j.adopted, 0) = 0 AND a.updated_at >= ? AND a.updated_at < ?");
      st.bind(1, lo).bind(2, hi);
      while (st.step()) {
        ++matched;
        distinct.insert(st.get_text(0));
      }
    }
    ids.assign(distinct.begin(), distinct.end());
    std::string cols;
    for (auto ch : isi::ALL_INK_DB_CHANNELS) {
      if (!cols.empty()) cols += ", ";
      // Column names cannot be bound as parameters, so they are put together from the fixed
      // channel list; the job ids further down are bound.
      cols += "SUM(COALESCE(ink_" + std::string(ch) + "_corrected, 0))";
    }
    // Keeps the number of bound parameters per statement within PULSE_SUM_CHUNK: 1200 ids take
    // three queries, of 500, 500 and 200. Their sums are added up per channel, in the column order
    // of ALL_INK_DB_CHANNELS.
    for (size_t at = 0; at < ids.size(); at += PULSE_SUM_CHUNK) {
      size_t n = std::min(PULSE_SUM_CHUNK, ids.size() - at);
      std::string marks;
      for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
      auto st = db.prepare("SELECT " + cols + " FROM jobs WHERE id IN (" + marks + ")");
      for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), ids[at + i]);
      if (st.step())
        for (size_t c = 0; c < totals.size(); ++c)
          if (!st.is_null(static_cast<int>(c))) totals[c] += st.get_double(static_cast<int>(c));
    }
  }
  Json ink = Json::object();
  for (size_t c = 0; c < totals.size(); ++c) ink[std::string(isi::ALL_INK_DB_CHANNELS[c])] = round_to(totals[c], 4);
  return Json{{"prints", prints},
              {"aborts", aborts},
              {"jobs_sent", jobs_sent},
              {"isis_matched", static_cast<int64_t>(matched)},
              {"errors", error_lines(app, start, end)},
              {"ink_ml", ink}};
}

Json now_facts(core::App& app, double now) {
  int64_t unassigned = 0;
  {
    auto db = app.db.connect();
    auto st = db.prepare("SELECT COUNT(*) FROM unassigned_isi WHERE status = 'unassigned'");
    if (st.step()) unassigned = st.get_int64(0);
  }
  Json summary = rip::pending_publish_summary(app);
  auto count_of = [&](const char* key) -> int64_t {
    Json v = util::get_or(summary, key);
    // A missing or non-numeric entry of the summary is reported as 0.
    return v.is_number() ? v.get<int64_t>() : 0;
  };
  int64_t ok = 0, unreachable = 0;
  for (const auto& f : net::configured_folders(app)) {
    if (f.path.empty() || !f.shown) continue;
    // Stays false when the question throws, which puts the folder among the unreachable ones.
    bool ready = false;
    try {
      ready = net::folder_ready(app, f.path);
    } catch (...) {  // a folder that cannot be asked is counted as unreachable
    }
    ++(ready ? ok : unreachable);
  }
  Json onyx = nullptr;
  try {
    onyx = app.service<rip::OnyxProgram>()->onyx_running_now();
  } catch (...) {  // not known: the pulse says null
  }
  double last_check = app.service<PulseStore>()->last_update_check_at();
  Json days = nullptr;
  // A stored time of 0 stands for no check and leaves null. A check 129600 seconds ago gives 1.5
  // days.
  if (last_check != 0) days = round_to((now - last_check) / 86400.0, 2);
  return Json{{"unassigned_waiting", unassigned},
              {"publish_waiting", count_of("waiting")},
              {"publish_failed", count_of("failed")},
              {"folders_ok", ok},
              {"folders_unreachable", unreachable},
              {"onyx_running", onyx},
              {"uptime_s", static_cast<int64_t>(std::trunc(util::steady_seconds() - pulse_started(app)))},
              {"days_since_update_check", days}};
}

std::string ensure_install_id(core::App& app) {
  std::string install_id;
  bool made = false;
  // The look and the assignment share one update, and the id is copied out there, so the caller
  // gets the id that the settings hold.
  app.settings.update([&](Json& cfg) {
    install_id = util::get_text(cfg, "install_id");
    if (install_id.empty()) {
      install_id = util::uuid4_text();
      cfg["install_id"] = install_id;
      made = true;
    }
  });
  if (made) {
    const platform::WriteError err = app.settings.save();
    platform::throw_if_failed(err);
  }
  return install_id;
}

Json build_pulse(core::App& app, double now) {
  if (now == 0) now = util::now_epoch();
  const std::string install_id = ensure_install_id(app);
  Json last = util::get_or(app.service<PulseStore>()->state(), "last_built_at");
  double since = now - PULSE_INTERVAL_S;
  // Without a usable earlier time (none stored, 0, or not before `now`) the second window is the
  // same last day as the first. Otherwise it runs from the previous build, so it can be shorter or
  // longer than a day.
  if (last.is_number() && last.get<double>() != 0 && last.get<double>() < now) since = last.get<double>();
  auto model = isi::machine_model_key(app.settings.get_text("machine"));
  double day_start = now - PULSE_INTERVAL_S;
  Json pulse = Json::object();
  pulse["kind"] = "pulse";
  pulse["schema"] = PULSE_SCHEMA;
  pulse["pulse_id"] = util::uuid4_hex();
  pulse["install_id"] = install_id;
  pulse["day"] = format(now, "%Y-%m-%d", false);
  pulse["built_at"] = iso_ts(now);
  pulse["version"] = core::VERSION;
  // A machine setting that matches no known model is sent as an empty text.
  pulse["machine"] = model.value_or("");
  pulse["windows"] = Json{{"last_24h", Json{{"from", iso_ts(day_start)}, {"to", iso_ts(now)}}},
                          {"since_last", Json{{"from", iso_ts(since)}, {"to", iso_ts(now)}}}};
  Json counts = Json::object();
  counts["last_24h"] = window_counts(app, day_start, now);
  counts["since_last"] = window_counts(app, since, now);
  pulse["counts"] = counts;
  pulse["now"] = now_facts(app, now);
  // The key is there just for a development build; its absence means an ordinary one.
  if (is_dev_build(app)) pulse["dev"] = true;
  return pulse;
}

}  // namespace tollmark::setup
