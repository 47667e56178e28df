#include "hmi/print_log.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "core/app.hpp"
#include "core/services.hpp"
#include "hmi/copy_order.hpp"
#include "hmi/hmi_paths.hpp"
#include "hmi/print_assembly.hpp"
#include "hmi/print_linking.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

namespace {

Json result(bool available, int64_t fresh, int64_t prints) {
  return Json{{"available", available}, {"new", fresh}, {"prints", prints}};
}

std::vector<int64_t> pending_ids(core::Connection& conn) {
  std::vector<int64_t> ids;
  const auto raw = meta(conn, PRINT_LOG_LINK_PENDING);
  if (!raw) return ids;
  const auto parsed = util::lenient_parse(*raw);
  if (!parsed || !parsed->is_array()) return ids;
  for (const auto& v : *parsed)
    if (v.is_number_integer()) ids.push_back(v.get<int64_t>());
  return ids;
}

std::map<int64_t, int64_t> pending_runs(core::Connection& conn) {
  std::map<int64_t, int64_t> runs;
  const auto raw = meta(conn, PRINT_LOG_LINK_PENDING_RUNS);
  const auto parsed = raw ? util::lenient_parse(*raw) : std::nullopt;
  if (!parsed || !parsed->is_object()) return runs;
  for (auto it = parsed->begin(); it != parsed->end(); ++it)
    if (const auto id = util::parse_int(it.key()); id && it.value().is_number_integer()) runs[*id] = it.value().get<int64_t>();
  return runs;
}

// The waiting list and the runs that first read its prints (only those still waiting).
void set_pending(core::Connection& conn, const std::vector<int64_t>& ids, const std::map<int64_t, int64_t>& runs) {
  if (ids.empty()) {
    conn.execute("DELETE FROM db_meta WHERE key IN (?, ?)", {PRINT_LOG_LINK_PENDING, PRINT_LOG_LINK_PENDING_RUNS});
    return;
  }
  Json list = Json::array(), by_id = Json::object();
  for (int64_t id : ids) {
    list.push_back(id);
    if (const auto it = runs.find(id); it != runs.end()) by_id[std::to_string(id)] = it->second;
  }
  set_meta(conn, PRINT_LOG_LINK_PENDING, list.dump());
  set_meta(conn, PRINT_LOG_LINK_PENDING_RUNS, by_id.dump());
}

PrintRecord stored_print(const Json& row) {
  PrintRecord p;
  p.start_record_id = row["start_record_id"].get<int64_t>();
  p.start_utc = util::get_text(row, "start_utc");
  p.isi_name = util::get_text(row, "isi_name");
  p.queue = row["queue"].is_number() ? row["queue"].get<int64_t>() : 0;
  return p;
}

}  // namespace

std::optional<std::string> meta(core::Connection& conn, const std::string& key) {
  const auto v = conn.scalar("SELECT value FROM db_meta WHERE key = ?", {key});
  if (!v || v->is_null()) return std::nullopt;
  return v->is_string() ? v->get<std::string>() : v->dump();
}

int64_t meta_int(core::Connection& conn, const std::string& key, int64_t fallback) {
  const auto v = meta(conn, key);
  if (!v) return fallback;
  return util::parse_int(util::trim(*v)).value_or(fallback);
}

void set_meta(core::Connection& conn, const std::string& key, const std::string& value) {
  conn.execute("INSERT OR REPLACE INTO db_meta (key, value) VALUES (?, ?)", {key, value});
}

PrintLog::PrintLog(core::App& app, double tool_timeout_s, double interval_s, double retry_s)
    : app_(app), tool_timeout_s_(tool_timeout_s), interval_s_(interval_s), retry_s_(retry_s) {}

std::optional<std::string> PrintLog::last_run() const {
  util::MutexLock lk(state_mu_);
  return last_run_;
}
std::optional<double> PrintLog::seconds_since_run() const {
  util::MutexLock lk(state_mu_);
  if (!last_run_steady_) return std::nullopt;
  return util::steady_seconds() - *last_run_steady_;
}
std::optional<std::string> PrintLog::last_error() const {
  util::MutexLock lk(state_mu_);
  return last_error_;
}
void PrintLog::set_last_error(std::optional<std::string> e) {
  util::MutexLock lk(state_mu_);
  // The page says only that reading failed; the cause goes to the log, once while it lasts.
  if (e && e != last_error_) log::warning("Print log: the event log could not be read (" + *e + ")");
  last_error_ = std::move(e);
}

Json PrintLog::ingest() {
  if (hmi_event_log(app_).empty()) return result(false, 0, 0);
  std::unique_lock lk(run_mu_, std::try_to_lock);
  if (!lk.owns_lock()) {
    Json busy = result(true, 0, 0);
    busy["busy"] = true;
    return busy;
  }
  return run_locked();
}

namespace {

// Where the last run stopped: the bookmark, the id offset, and the time of the bookmarked entry
// as stored (to tell the same entry from another of the same number in a log started over).
struct Bookmark {
  int64_t after = 0, offset = 0;
  std::optional<std::string> held;
};

Bookmark read_bookmark(core::App& app) {
  Bookmark mark;
  auto conn = app.db.connect();
  mark.after = meta_int(conn, PRINT_LOG_BOOKMARK, 0);
  mark.offset = meta_int(conn, PRINT_LOG_OFFSET, 0);
  if (mark.after != 0) {
    if (auto t = conn.scalar("SELECT time_utc FROM hmi_log WHERE record_id = ?", {mark.after + mark.offset}); t && t->is_string())
      mark.held = t->get<std::string>();
  }
  return mark;
}

using LogReader = std::function<std::optional<std::vector<EventRecord>>(int64_t from)>;

// The entries after the bookmark, and whether the log started over (then every entry it holds);
// nullopt when the log could not be read.
struct NewEntries {
  std::vector<EventRecord> rows;
  bool restarted = false;
};

std::optional<NewEntries> read_new_entries(const Bookmark& mark, const LogReader& read_log) {
  const int64_t after = mark.after;
  const std::optional<std::string>& held = mark.held;
  const int64_t first_from = after > 0 ? after - 1 : 0;
  auto first = read_log(first_from);
  if (!first) return std::nullopt;
  NewEntries out;
  std::vector<EventRecord>& rows = out.rows;
  rows = std::move(*first);
  if (after == 0) return out;
  const bool intact = !rows.empty() && rows.front().record_id == after && (!held || rows.front().time_utc == *held);
  if (intact) {
    rows.erase(rows.begin());
    return out;
  }
  auto whole = read_log(0);
  if (!whole) return std::nullopt;
  const std::vector<EventRecord>& every = *whole;
  auto at = std::find_if(every.begin(), every.end(), [&](const EventRecord& r) { return r.record_id == after; });
  auto above = [&] {
    std::vector<EventRecord> above_rows;
    for (const auto& r : every)
      if (r.record_id > after) above_rows.push_back(r);
    return above_rows;
  };
  if (at != every.end() && (!held || at->time_utc == *held)) {
    rows = above();
  } else if (at != every.end() || (!every.empty() && every.back().record_id < after)) {
    out.restarted = true;
    rows = every;
  } else {
    rows = above();
  }
  return out;
}

// What one run stored: the prints assembled again, whether each is new (`fresh`), the job a
// known print is to be linked to again now that its queue is known (`relink`), and the prints
// waiting for their link as stored.
struct StoredPrints {
  int64_t run = 0;         // this run's number (copy_order.hpp)
  int64_t read_above = 0;  // the highest entry stored before: prints above it were first read now
  std::vector<PrintRecord> prints;
  std::vector<bool> fresh;
  std::vector<std::optional<std::string>> relink;
  std::vector<int64_t> pending;
  std::map<int64_t, int64_t> pending_runs;
};

// Stores the new entries and the prints they complete, in one transaction. A print is put on the
// waiting list in the transaction that stores it, so that a run ended between the commit and the
// linking (the program killed) leaves it for the next run instead of unlinked for good.
StoredPrints store_entries(core::App& app, const NewEntries& read, Bookmark mark) {
  const std::vector<EventRecord>& rows = read.rows;
  int64_t& offset = mark.offset;
  StoredPrints out;
  std::vector<PrintRecord>& prints = out.prints;
  std::vector<bool>& fresh = out.fresh;
  std::vector<std::optional<std::string>>& relink = out.relink;
  std::vector<int64_t>& stored_pending = out.pending;
  auto conn = app.db.connect();
  core::Transaction tx(conn);
  stored_pending = pending_ids(conn);
  out.pending_runs = pending_runs(conn);
  out.read_above = conn.scalar("SELECT COALESCE(MAX(record_id), 0) FROM hmi_log")->get<int64_t>();
  // A run that read nothing new, with no copy noted since the last run, has nothing to store: the
  // prints it would assemble again are those stored, and a poll of an idle line writes nothing.
  if (rows.empty() && !read.restarted && meta_int(conn, PRINT_LOG_RULES_KEY, 1) >= PRINT_LOG_RULES && !copies_unnumbered(conn)) {
    out.run = last_run_number(conn);
    return out;
  }
  out.run = number_run(conn);
  if (read.restarted) {
    offset = conn.scalar("SELECT COALESCE(MAX(record_id), 0) FROM hmi_log")->get<int64_t>();
    set_meta(conn, PRINT_LOG_OFFSET, std::to_string(offset));
    set_meta(conn, PRINT_LOG_BOOKMARK, "0");
    set_meta(conn, PRINT_LOG_REPARSE, std::to_string(offset + 1));
    log::warning("Print log: the Application log started over (entry " + std::to_string(mark.after) +
                 " is gone); reading it from the start, stored above id " + std::to_string(offset));
  }
  if (!rows.empty()) set_meta(conn, PRINT_LOG_BOOKMARK, std::to_string(rows.back().record_id));
  {
    auto ins = conn.prepare("INSERT OR IGNORE INTO hmi_log (record_id, time_utc, event_id, pid, text) VALUES (?, ?, ?, ?, ?)");
    for (const auto& r : rows) {
      ins.reset();
      ins.bind(1, r.record_id + offset).bind(2, r.time_utc).bind(3, r.event_id).bind(4, r.pid).bind(5, r.text);
      ins.run();
    }
  }
  int64_t reparse = meta_int(conn, PRINT_LOG_REPARSE, 0);
  if (meta_int(conn, PRINT_LOG_RULES_KEY, 1) < PRINT_LOG_RULES) {
    reparse = 0;
    set_meta(conn, PRINT_LOG_RULES_KEY, std::to_string(PRINT_LOG_RULES));
  }
  std::vector<EventRecord> window;
  {
    auto st = conn.prepare("SELECT record_id, time_utc, event_id, pid, text FROM hmi_log WHERE record_id >= ? ORDER BY record_id");
    st.bind(1, reparse);
    while (st.step())
      window.push_back({st.get_int64(0), st.get_text(1), st.get_int64(2), st.get_int64(3), st.get_text(4)});
  }
  prints = assemble_prints(window);
  std::string update_sql = "UPDATE hmi_prints SET ";
  std::string insert_sql = "INSERT INTO hmi_prints (start_record_id";
  for (size_t i = 0; i < std::size(PRINT_COLS); ++i) {
    update_sql += std::string(i ? ", " : "") + PRINT_COLS[i] + " = ?";
    insert_sql += std::string(", ") + PRINT_COLS[i];
  }
  update_sql += " WHERE start_record_id = ?";
  insert_sql += ") VALUES (?, " + core::placeholders(std::size(PRINT_COLS)) + ")";
  for (auto& p : prints) {
    p.cache = cache_info(conn, p.isi_name, p.pid, p.start_record_id);
    const auto known = conn.query_one("SELECT job_id, queue, recipe_snapshot_id FROM hmi_prints WHERE start_record_id = ?",
                                      {p.start_record_id});
    std::vector<core::Value> vals;
    for (const auto& v : print_values(p)) vals.emplace_back(v);
    std::optional<std::string> relink_job;
    bool inserted = false;
    if (known) {
      const Json& q = (*known)["queue"];
      const bool stored_queue = util::truthy(q);
      if (p.queue && !stored_queue && util::truthy((*known)["job_id"]) && !(*known)["recipe_snapshot_id"].is_null())
        relink_job = util::get_text(*known, "job_id");
      vals.emplace_back(p.start_record_id);
      conn.execute(update_sql, vals);
    } else {
      vals.insert(vals.begin(), core::Value(p.start_record_id));
      conn.execute(insert_sql, vals);
      inserted = true;
    }
    fresh.push_back(inserted);
    relink.push_back(relink_job);
  }
  const size_t pending_before = stored_pending.size();
  for (size_t i = 0; i < prints.size(); ++i)
    if (fresh[i] && std::find(stored_pending.begin(), stored_pending.end(), prints[i].start_record_id) == stored_pending.end()) {
      stored_pending.push_back(prints[i].start_record_id);
      if (prints[i].start_record_id > out.read_above) out.pending_runs[prints[i].start_record_id] = out.run;
    }
  if (stored_pending.size() != pending_before) set_pending(conn, stored_pending, out.pending_runs);
  if (!prints.empty()) {
    set_meta(conn, PRINT_LOG_REPARSE, std::to_string(prints.back().cycle_record_id));
  } else if (!window.empty()) {
    int64_t pointer = window.back().record_id + 1;
    for (auto it = window.rbegin(); it != window.rend(); ++it)
      if (is_cycle_start(it->text)) {
        pointer = it->record_id;
        break;
      }
    set_meta(conn, PRINT_LOG_REPARSE, std::to_string(pointer));
  }
  tx.commit();
  return out;
}

// Links the new prints to their jobs, after the commit, and those still waiting from earlier
// runs; a print whose linking failed stays on the waiting list for the next run, so a passing
// fault never leaves it unlinked for good. `previous_read`: the steady clock's time when the
// previous run that stored began reading the log, if this process made it. The count of new prints.
int64_t link_prints(core::App& app, const StoredPrints& stored, double now, std::optional<double> previous_read) {
  const std::vector<PrintRecord>& prints = stored.prints;
  const std::vector<bool>& fresh = stored.fresh;
  const std::vector<std::optional<std::string>>& relink = stored.relink;
  const std::vector<int64_t>& stored_pending = stored.pending;
  std::vector<int64_t> pending;
  std::vector<int64_t> retry;
  for (int64_t id : stored_pending) {
    bool stored_now = false;
    for (size_t i = 0; i < prints.size(); ++i) stored_now = stored_now || (fresh[i] && prints[i].start_record_id == id);
    if (!stored_now) retry.push_back(id);  // this run's own are linked below, from what it read
  }
  auto try_link = [&](const PrintRecord& p, const PrintReading& reading) {
    bool done = false;
    try {
      done = link_print(app, p, now, reading);
    } catch (const std::exception& e) {
      log::warning("Print log: linking " + p.isi_name + " failed (" + e.what() + ")");
    }
    if (!done) pending.push_back(p.start_record_id);
  };
  for (int64_t id : retry) {
    std::optional<Json> row;
    try {
      auto conn = app.db.connect();
      row = conn.query_one("SELECT start_record_id, start_utc, isi_name, queue, job_id FROM hmi_prints WHERE start_record_id = ?", {id});
    } catch (const std::exception& e) {
      log::warning(std::string("Print log: pending print not read (") + e.what() + ")");
      pending.push_back(id);
      continue;
    }
    if (!row || util::truthy((*row)["job_id"])) continue;
    PrintReading reading;  // the run that first read it still orders it after the copies noted before
    if (const auto it = stored.pending_runs.find(id); it != stored.pending_runs.end()) reading.run = it->second;
    try_link(stored_print(*row), reading);
  }
  int64_t inserted = 0;
  for (size_t i = 0; i < prints.size(); ++i) {
    if (fresh[i]) {
      ++inserted;
      PrintReading reading;
      if (prints[i].start_record_id > stored.read_above) {  // its entry was first read by this run
        reading.run = stored.run;
        if (previous_read) reading.started_within_s = util::steady_seconds() - *previous_read;
      }
      try_link(prints[i], reading);
    } else if (relink[i]) {
      relink_queued_print(app, prints[i], *relink[i]);
    }
  }
  if (pending != stored_pending) {
    auto conn = app.db.connect();
    set_pending(conn, pending, stored.pending_runs);
  }
  return inserted;
}

}  // namespace

Json PrintLog::run_locked() {
  // Before the read: what is noted now was there before any print read later. A note that fails
  // leaves those copies to the next note (and to their stamps meanwhile); the run goes on.
  try {
    note_new_copies(app_);
  } catch (const std::exception& e) {
    log::warning(std::string("Print log: copies not noted (") + e.what() + ")");
  }
  const double read_at = util::steady_seconds();
  const Bookmark mark = read_bookmark(app_);
  bool bad_xml = false;
  auto read_log = [&](int64_t from) -> std::optional<std::vector<EventRecord>> {
    std::optional<std::string> error;
    const auto text = event_log_xml(app_, from, tool_timeout_s_, error);
    if (error) set_last_error(error);
    if (!text) return std::nullopt;
    std::optional<std::string> perr;
    auto rows = parse_events(*text, from, &perr);
    bad_xml = perr.has_value();
    if (perr) set_last_error(perr);
    return rows;
  };
  const auto read = read_new_entries(mark, read_log);
  if (!read) return result(false, 0, 0);
  const double now = util::now_epoch();
  const double now_steady = util::steady_seconds();
  const StoredPrints stored = store_entries(app_, *read, mark);
  std::optional<double> previous_read;
  {
    util::MutexLock lk(state_mu_);
    previous_read = last_read_;
    last_read_ = read_at;
  }
  const int64_t inserted = link_prints(app_, stored, now, previous_read);
  {
    util::MutexLock lk(state_mu_);
    last_run_ = util::format_utc_iso(now);
    last_run_steady_ = now_steady;
    if (!bad_xml) last_error_.reset();
  }
  return result(true, static_cast<int64_t>(read->rows.size()), inserted);
}

double print_log_retry_delay(int failures, double first) {
  if (failures <= 0) return 0.0;
  double pause = first;
  for (int i = 1; i < failures && pause < first * PRINT_LOG_RETRY_CAP; ++i) pause *= 2;
  return std::min(pause, first * PRINT_LOG_RETRY_CAP);
}

PrintLog::~PrintLog() {
  std::shared_ptr<core::Worker> t;
  {
    util::MutexLock lk(state_mu_);
    stopping_ = true;
    t = thread_;
  }
  wake_cv_.notify_all();
  if (!t) return;
  t->set_stop_hook({});  // the worker may outlive this object in the App's set
  t->stop();
}

bool PrintLog::configured() const { return !hmi_event_log(app_).empty(); }

int PrintLog::failures() const {
  util::MutexLock lk(state_mu_);
  return failures_;
}

bool PrintLog::start() {
  const bool can = configured();
  util::MutexLock lk(state_mu_);
  if (thread_ || !can) return false;
  return launch(true);
}

void PrintLog::wake() {
  const bool can = configured();
  {
    util::MutexLock lk(state_mu_);
    woken_ = true;
    if (!thread_ && can) launch(false);
  }
  wake_cv_.notify_all();
}

bool PrintLog::launch(bool periodic) {
  auto w = app_.workers.add("PrintLogIngest", [this, periodic](core::Worker& self) { loop(self, periodic); });
  w->set_stop_hook([this] {
    {
      util::MutexLock lk(state_mu_);
      stopping_ = true;
    }
    wake_cv_.notify_all();
  });
  thread_ = w;
  w->start();
  return true;
}

// Runs at once, then whenever woken and every interval (when periodic); after a failed tool run
// neither a wake nor the interval runs it again before the retry pause is over.
void PrintLog::loop(core::Worker& w, bool periodic) {
  for (;;) {
    {
      util::MutexLock lk(state_mu_);
      woken_ = false;  // a wake that came before this run is served by it
    }
    bool tool_failed = false;
    try {
      const Json r = ingest();
      tool_failed = !r.value("available", false) && configured();
      if (r.value("new", 0) != 0)
        log::info("Print log: " + std::to_string(r.value("new", 0)) + " new entries, " +
                  std::to_string(r.value("prints", 0)) + " new print(s)");
    } catch (const std::exception& e) {
      set_last_error(std::string(e.what()));
      log::warning(std::string("Print log ingest failed (") + (dynamic_cast<const core::DbError*>(&e) ? "DbError" : "Error") +
                   ": " + e.what() + ")");
    }
    util::MutexLock lk(state_mu_);
    failures_ = tool_failed ? failures_ + 1 : 0;
    const auto ran = Clock::now();
    const auto pause = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(print_log_retry_delay(failures_, retry_s_)));
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval_s_));
    const auto earliest = ran + pause;
    const auto next_periodic = ran + std::max(pause, interval);
    for (;;) {
      if (stopping_ || w.stop_requested()) return;
      const auto now = Clock::now();
      if ((woken_ && now >= earliest) || (periodic && now >= next_periodic)) break;
      auto until = periodic ? next_periodic : Clock::time_point::max();
      if (woken_) until = std::min(until, earliest);
      if (until == Clock::time_point::max())
        lk.wait(wake_cv_);
      else
        lk.wait_until(wake_cv_, until);
    }
  }
}

Json ingest_print_log(core::App& app) { return app.service<PrintLog>()->ingest(); }

void start_print_log_ingest(core::App& app) { app.service<PrintLog>()->start(); }

}  // namespace tollmark::hmi
