/*
 * Keeps the unassigned_isi table and turns its rows into the card's items. A file enters through
 * record_unassigned_file, which checks ownership and age, works out the ink facts and then updates
 * the path's waiting row or inserts one. Reading goes the other way: the waiting rows come from a
 * short-lived cache, those whose file is seen gone are left out, and unassigned_row_dict adds job
 * facts looked up afresh. Status changes and history rows can join a caller's transaction.
 */
#include "rip/ripped/unassigned_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/artifacts.hpp"
#include "isi/ink_correction.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "platform/file_reads.hpp"
#include "platform/file_system.hpp"
#include "platform/paths.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_process.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/surely_gone.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

using util::get_or;
using util::get_text;
using util::lenient_parse;
using util::now_local;
using util::format_local;
using util::new_hex12;

namespace {

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

struct FileFacts {
  int64_t size = 0;
  double mtime = 0;
};

std::optional<FileFacts> file_facts(platform::FileSystem& files, const fs::path& p) {
  platform::FileStatus st;
  if (files.status(p, st) || st.kind != platform::FileKind::file) return std::nullopt;
  return FileFacts{static_cast<int64_t>(st.size), platform::epoch_seconds(st.write_time)};
}

// The number is cut toward zero before the test: 2.9 gives page 2, while 0.5, -3 and a missing
// value give page 1.
int64_t page_or_one(const Json& v) {
  const auto n = static_cast<int64_t>(number_or_zero(v));
  return n > 0 ? n : 1;
}

// What a re-rip or duplicate row belongs to, for the card.
Json rerip_facts(core::App& app, const Json& d) {
  Json facts = {{"job_name", ""}, {"part", ""},    {"superseded", false}, {"media_name", ""},
                {"replaces", ""}, {"job_preview_url", ""}};
  const std::string job_id = get_text(d, "job_id");
  if (job_id.empty()) return facts;
  const auto job = db::db_get_job(app, job_id);
  if (!job) return facts;
  const int64_t page = page_or_one(get_or(d, "page_num"));
  facts["job_name"] = get_text(*job, "filename");
  facts["part"] = get_text(*job, "category");
  // The files looked at lie in printer and output folders, which may be shares: each look waits
  // at most a network folder's deadline, and a fact it does not bring is left at its default.
  const std::string current = job_page_isi(app, job_id, page);
  if (!current.empty()) {
    // Two optionals are nested: the outer is empty when no answer comes in time, the inner when
    // file_facts finds no file. The lambda holds the file system and path by value, so it leans on
    // nothing in this frame.
    const auto cur = net::within_file_folder_deadline(app, current, [files = app.shared_files(), p = platform::local_path(current)] {
      return file_facts(*files, p);
    });
    // Only a strictly newer file supersedes: against a recorded time of 100, a page file of 150
    // does and one of 100 does not. A row whose own unchanged file is the page's current one is
    // therefore not superseded by itself.
    if (cur && *cur) facts["superseded"] = (*cur)->mtime > number_or_zero(get_or(d, "file_mtime"));
  }
  core::Connection conn = app.db.open();
  const auto copy = conn.scalar(
      "SELECT actual_path FROM job_artifacts WHERE job_id = ? AND page_num = ? AND role = 'hmi_copy' AND "
      "status = 'copied' AND COALESCE(actual_path, '') != '' LIMIT 1",
      {job_id, page});
  // Closed before the looks below, so a slow share does not keep a database connection open.
  conn.close();
  if (copy && copy->is_string()) {
    const std::string text = copy->get<std::string>();
    const fs::path p = text;
    const auto there = net::within_file_folder_deadline(app, text, [files = app.shared_files(), p] { return platform::is_file(*files, p); });
    if (there.value_or(false)) facts["replaces"] = p.filename().string();
  }
  const std::string ripped = get_text(d, "path");
  const auto header = net::within_file_folder_deadline(app, ripped, [files = app.shared_files(), ripped, profile = isi::machine_profile(app.settings)] {
    return isi::parse_isi_header(*files, ripped, profile);
  });
  if (header && *header) facts["media_name"] = (*header)->media_name;
  // The URL counts pages from 0 and the row from 1: page_num 3 gives ?page=2.
  facts["job_preview_url"] = "/api/jobs/" + job_id + "/ripped?page=" + std::to_string(page - 1);
  return facts;
}

const char* ROW_COLUMNS =
    "id, path, name, size_bytes, width_in, height_in, resolution, ink_json, ink_state, file_mtime, arrived_at, "
    "status, sent_to, sent_path, sent_job_id, sent_at, kind, job_id, page_num, in_place";

// One kept answer. (A template member of the cache class would be left out of clang 16's code, so
// the link of a program that calls the cache would fail.)
template <class T>
struct CachedQuery {
  // The commit count from before the query, so a commit made while it runs makes the answer stale
  // at once.
  uint64_t commits = 0;
  std::chrono::steady_clock::time_point taken;
  T value;
  // Set while one caller re-reads an aged answer; cleared by a new answer or by the guard in get.
  bool refreshing = false;
};

// Answers of the two queries the Unassigned card repeats on every look, kept while no commit is
// made (core::commit_count, read before the query) and for at most a second (another process may
// write the database). When only that second has run out, one caller reads again while the
// callers meanwhile are given the kept answer.
class UnassignedQueryCache {
 public:
  explicit UnassignedQueryCache(core::App&) {}
  // Hands out the kept answer or runs `read`. The mutex is not held during `read`, so several
  // callers can query at once when nothing is kept or a commit has been made; only the refresh of
  // an aged answer is limited to one caller.
  template <class T, class Read>
  T get(std::optional<CachedQuery<T>>& slot, Read read) {
    const uint64_t commits = core::commit_count();
    const auto now = std::chrono::steady_clock::now();
    bool refresh = false;
    {
      std::lock_guard lk(mu_);
      if (slot && slot->commits == commits) {
        // An answer 0.4 s old is returned; one 1.2 s old is returned only if another caller is
        // already refreshing it, otherwise this caller takes that on.
        if (now - slot->taken < std::chrono::seconds(1) || slot->refreshing) return slot->value;
        slot->refreshing = refresh = true;
      }
    }
    // If `read` throws, the flag must still fall, or later callers would be given the aged answer
    // until the next commit. The guard is declared before the second lock, so it runs after that
    // lock is released; the other way round it would lock a mutex its own thread holds.
    const util::ScopeGuard release([&] {
      if (!refresh) return;
      std::lock_guard lk(mu_);
      if (slot) slot->refreshing = false;
    });
    T value = read();
    std::lock_guard lk(mu_);
    // A slow reader may store an answer from before a commit over one from after it; its older
    // count then does not match, and the next call reads again.
    slot = CachedQuery<T>{commits, now, value};
    return value;
  }
  std::optional<CachedQuery<std::vector<Json>>> waiting;
  std::optional<CachedQuery<std::map<std::string, std::string>>> last_sent;

 private:
  std::mutex mu_;
};

}  // namespace

double number_or_zero(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return util::parse_double(v.get<std::string>()).value_or(0.0);
  return 0;
}

double file_mtime_epoch(platform::FileSystem& files, const fs::path& path, std::error_code& ec) {
  platform::FileStatus st;
  ec = files.status(path, st);
  return ec ? 0 : platform::epoch_seconds(st.write_time);
}

Json unassigned_fields(core::App& app, const Json& header) {
  const Json h = header.is_object() ? header : Json::object();
  Json ink = Json::object();
  Json corrected = Json::object();
  const Json raw = get_or(h, "ink_usage_ml", Json::object());
  const Json drops = get_or(h, "max_drop_sizes", Json::object());
  // Without raw usage the correction is skipped and the channels and total below come out as 0, so
  // the result has the same keys whatever the header held.
  if (raw.is_object() && !raw.empty()) corrected = isi::compute_corrected_ink(raw, drops.is_object() ? drops : Json::object(), app.settings);
  for (auto ch : isi::ALL_INK_DB_CHANNELS) ink[std::string(ch)] = round4(number_or_zero(get_or(corrected, ch, 0)));
  ink["total"] = round4(number_or_zero(get_or(corrected, "total", 0)));
  bool estimate = false;
  // One entry is enough: drop sizes of 1, 1 and 2 make the whole record an estimate, while 1, 1
  // and 1 leave it exact.
  if (drops.is_object())
    for (const auto& [k, v] : drops.items())
      if (number_or_zero(v) >= 2) estimate = true;
  return Json{{"width_in", number_or_zero(get_or(h, "width_in"))},
              {"height_in", number_or_zero(get_or(h, "height_in"))},
              {"resolution", get_text(h, "resolution")},
              {"ink", ink},
              {"ink_state", estimate ? "estimate" : "exact"}};
}

std::optional<std::string> record_unassigned_file(core::App& app, const fs::path& fpath, const Json& header,
                                                  const std::optional<UnassignedJobPage>& page) {
  const auto facts_of_file = file_facts(app.files(), fpath);
  if (!facts_of_file) return std::nullopt;
  // An in-place re-rip lies at the job's own path, so the ownership check would turn it away.
  const bool in_place = page && page->in_place;
  if (!in_place) {
    try {
      if (isi_path_owned_by_job(app, fpath.string())) return std::nullopt;
    } catch (const std::exception& e) {
      // A check that throws is only logged, and the file is then recorded as if no job owned it.
      log::warning("Unassigned: ownership check failed for " + fpath.string() + ": " + e.what());
    }
  }
  // Unset, zero or non-numeric means no cutoff. A file stamped exactly at the cutoff is still
  // recorded.
  const double since = number_or_zero(app.settings.get("unassigned_since"));
  const std::string name = fpath.filename().string();
  if (since != 0 && facts_of_file->mtime < since) {
    log::info("Unassigned: " + name + " predates unassigned_since; not flagged");
    return std::nullopt;
  }
  Json h = header;
  // The file is parsed only when the caller brought no header; if that yields nothing, the row is
  // still written, with zero dimensions and ink.
  if (!h.is_object() || h.empty()) {
    auto parsed = isi::parse_isi_header(app.files(), fpath, app.settings);
    h = parsed ? parsed->to_json() : Json::object();
  }
  const Json f = unassigned_fields(app, h);
  const std::string now = now_local();
  const bool has_job = page && !page->job_id.empty();
  const std::string kind = has_job ? (page->kind.empty() ? "rerip" : page->kind) : "";
  // The order is that of the columns in both statements below. UPDATE adds the id behind these 12;
  // INSERT puts id and path in front and the arrival time behind, 15 in all. A new column has to
  // go into this list and both statements at the same place.
  const std::vector<core::Value> values = {name,
                                         facts_of_file->size,
                                         f["width_in"].get<double>(),
                                         f["height_in"].get<double>(),
                                         f["resolution"].get<std::string>(),
                                         f["ink"].dump(),
                                         f["ink_state"].get<std::string>(),
                                         facts_of_file->mtime,
                                         kind,
                                         has_job ? page->job_id : std::string(),
                                         has_job && page->page_num > 0 ? page->page_num : int64_t{1},
                                         in_place ? 1 : 0};
  core::Connection conn = app.db.open();
  core::Transaction tx(conn);
  std::string id;
  // Only a waiting row is reused. A path whose earlier row was sent gets a new row beside that
  // history.
  if (auto existing = conn.scalar("SELECT id FROM unassigned_isi WHERE path = ? AND status = 'unassigned' LIMIT 1",
                                  {fpath.string()})) {
    id = existing->get<std::string>();
    auto params = values;
    params.emplace_back(id);
    conn.execute(
        "UPDATE unassigned_isi SET name = ?, size_bytes = ?, width_in = ?, height_in = ?, resolution = ?, ink_json = ?, "
        "ink_state = ?, file_mtime = ?, kind = ?, job_id = ?, page_num = ?, in_place = ? WHERE id = ?",
        params);
  } else {
    id = new_hex12();
    std::vector<core::Value> params = {id, fpath.string()};
    params.insert(params.end(), values.begin(), values.end());
    params.emplace_back(now);
    conn.execute(
        "INSERT INTO unassigned_isi (id, path, name, size_bytes, width_in, height_in, resolution, ink_json, ink_state, "
        "file_mtime, kind, job_id, page_num, in_place, arrived_at, status) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'unassigned')",
        params);
  }
  tx.commit();
  conn.close();
  std::string line = "Unassigned: recorded " + name + " (" + id + ")";
  if (has_job) line += " as a " + page->kind + " of job " + page->job_id;
  log::info(line);
  return id;
}

// Drops the row id, so the caller is not told whether the file was recorded or passed over.
void record_unassigned_isi(core::App& app, const fs::path& fpath, const Json& header,
                           const std::optional<UnassignedRerip>& rerip) {
  std::optional<UnassignedJobPage> page;
  if (rerip) page = UnassignedJobPage{rerip->job_id, rerip->page_num, rerip->kind, rerip->in_place};
  record_unassigned_file(app, fpath, header, page);
}

Json unassigned_row_dict(core::App& app, const Json& row) {
  Json d = Json::object();
  for (const auto& [k, v] : row.items())
    if (k != "ink_json") d[k] = v;
  if (!d.contains("kind") || !d["kind"].is_string()) d["kind"] = "";
  d["in_place"] = number_or_zero(get_or(row, "in_place", 0)) != 0;
  const std::string kind = d["kind"].get<std::string>();
  if (kind == "rerip" || kind == "duplicate") {
    const Json facts = rerip_facts(app, d);
    for (const auto& [k, v] : facts.items()) d[k] = v;
  }
  Json ink = Json::object();
  if (const Json raw = get_or(row, "ink_json"); raw.is_string()) {
    // Text that does not parse to an object leaves ink empty, so one unreadable value does not
    // cost the item.
    if (auto parsed = lenient_parse(raw.get<std::string>()); parsed && parsed->is_object()) ink = *parsed;
  }
  d["ink"] = ink;
  const double mtime = number_or_zero(get_or(row, "file_mtime", 0));
  d["ripped_at"] = mtime != 0 ? format_local(mtime) : "";
  return d;
}

namespace {

// The ids of `rows` whose file is seen gone. A file of a folder that does not answer in time is
// not: only one seen gone counts. A folder's readiness is asked once, so the looks after it only
// have the deadline.
std::set<std::string> rows_seen_gone(core::App& app, const std::vector<Json>& rows) {
  std::map<std::string, bool> ready;
  std::set<std::string> gone;
  for (const auto& row : rows) {
    const fs::path p = get_text(row, "path");
    const std::string folder = p.parent_path().string();
    auto it = ready.find(folder);
    // A path without a folder part counts as not ready, so its row is not reported gone.
    if (it == ready.end()) it = ready.emplace(folder, !folder.empty() && net::folder_ready(app, folder)).first;
    // Three answers: true, the file may be there; false, it is surely gone; empty, no answer came.
    // Only false puts the id into the result.
    const auto there = it->second ? net::within_folder_deadline(app, p.string(), [files = app.shared_files(), p] { return !surely_no_file(*files, p); })
                                  : std::optional<bool>();
    // One missing answer marks the folder as not ready for the rest of the pass: with 40 rows in a
    // share that has stopped answering, one wait is paid instead of 40.
    if (!there) it->second = false;
    if (!there.value_or(true)) gone.insert(get_text(row, "id"));
  }
  return gone;
}

}  // namespace

std::vector<Json> list_unassigned_isis(core::App& app) {
  auto cache = app.service<UnassignedQueryCache>();
  // Only the query is cached. The file looks and job facts below are made on each call, so a
  // vanished file drops out without a commit.
  const std::vector<Json> rows = cache->get(cache->waiting, [&] {
    core::Connection conn = app.db.open();
    return conn.query(std::string("SELECT ") + ROW_COLUMNS +
                      " FROM unassigned_isi WHERE status = 'unassigned' ORDER BY file_mtime DESC, arrived_at DESC");
  });
  // A record whose file is gone is left out, not removed: a read writes nothing (the watcher's
  // pass removes it, drop_gone_unassigned).
  const std::set<std::string> gone = rows_seen_gone(app, rows);
  std::vector<Json> items;
  items.reserve(rows.size() - std::min(rows.size(), gone.size()));
  for (const auto& row : rows)
    if (!gone.count(get_text(row, "id"))) items.push_back(unassigned_row_dict(app, row));
  return items;
}

size_t drop_gone_unassigned(core::App& app) {
  std::vector<Json> rows;
  {
    core::Connection conn = app.db.open();
    rows = conn.query("SELECT id, path FROM unassigned_isi WHERE status = 'unassigned'");
  }
  const std::set<std::string> gone = rows_seen_gone(app, rows);
  if (gone.empty()) return 0;
  std::vector<core::Value> ids(gone.begin(), gone.end());
  core::Connection conn = app.db.open();
  core::Transaction tx(conn);
  // The status is tested again because a row may have been sent since it was read; it then stays
  // as history. Chunks bound each statement's parameter count, and the one transaction makes them
  // take effect together.
  for (const auto& chunk : core::chunked(ids))
    conn.execute("DELETE FROM unassigned_isi WHERE status = 'unassigned' AND id IN (" + core::placeholders(chunk.size()) + ")", chunk);
  tx.commit();
  log::info("Unassigned: dropped " + std::to_string(gone.size()) + " record(s) whose file is gone");
  return gone.size();
}

std::optional<Json> get_unassigned_row(core::App& app, const std::string& row_id) {
  std::optional<Json> row;
  {
    // The block ends the connection before unassigned_row_dict, which may open its own and wait on
    // folders.
    core::Connection conn = app.db.open();
    row = conn.query_one(std::string("SELECT ") + ROW_COLUMNS + " FROM unassigned_isi WHERE id = ?", {row_id});
  }
  if (!row) return std::nullopt;
  return unassigned_row_dict(app, *row);
}

void set_unassigned_status(core::App& app, const std::string& row_id, const std::string& status,
                           const std::string& sent_to, const std::string& sent_path, const std::string& sent_job_id,
                           core::Connection* conn) {
  std::optional<core::Connection> own;
  if (!conn) conn = &own.emplace(app.db.open());
  // All five columns are written whatever the status: an argument left at its default blanks the
  // earlier value, and sent_at is set even when nothing was sent.
  conn->execute(
      "UPDATE unassigned_isi SET status = ?, sent_to = ?, sent_path = ?, sent_job_id = ?, sent_at = ? WHERE id = ?",
      {status, sent_to, sent_path, sent_job_id, now_local(), row_id});
}

std::string insert_unassigned_history(core::App& app, const fs::path& fpath, const Json& header,
                                      const std::string& status, const std::string& sent_to,
                                      const std::string& sent_path, const std::string& sent_job_id, core::Connection* conn) {
  const Json f = unassigned_fields(app, header);
  // The file is looked at where it was sent, or at fpath when no sent_path is given. If the look
  // fails, the row is still written, with size and time 0.
  const auto ff = file_facts(app.files(), sent_path.empty() ? fpath : fs::path(sent_path)).value_or(FileFacts{});
  const std::string id = new_hex12();
  const std::string now = now_local();
  std::optional<core::Connection> own;
  if (!conn) conn = &own.emplace(app.db.open());
  conn->execute(
      "INSERT INTO unassigned_isi (id, path, name, size_bytes, width_in, height_in, resolution, ink_json, ink_state, "
      "file_mtime, arrived_at, status, sent_to, sent_path, sent_job_id, sent_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, fpath.string(), fpath.filename().string(), ff.size, f["width_in"].get<double>(),
       f["height_in"].get<double>(), f["resolution"].get<std::string>(), f["ink"].dump(),
       f["ink_state"].get<std::string>(), ff.mtime, now, status, sent_to, sent_path, sent_job_id, now});
  return id;
}

// arrived_at is not touched, so the row comes back with its old arrival time.
void reopen_unassigned_row(core::App& app, const std::string& row_id) {
  core::Connection conn = app.db.open();
  conn.execute(
      "UPDATE unassigned_isi SET status = 'unassigned', sent_to = '', sent_path = '', sent_job_id = '', sent_at = '' "
      "WHERE id = ?",
      {row_id});
}

void drop_unassigned_row(core::App& app, const std::string& row_id) {
  core::Connection conn = app.db.open();
  conn.execute("DELETE FROM unassigned_isi WHERE id = ?", {row_id});
}

// The status test spares history rows of the same path. The path is matched as stored text, not by
// isi_path_key, so it must be spelled as it was recorded.
int64_t drop_unassigned_path(core::App& app, const std::string& fpath) {
  core::Connection conn = app.db.open();
  return conn.execute("DELETE FROM unassigned_isi WHERE path = ? AND status = 'unassigned'", {fpath});
}

std::map<std::string, std::string> unassigned_last_sent_by_part(core::App& app) {
  auto cache = app.service<UnassignedQueryCache>();
  return cache->get(cache->last_sent, [&] {
    core::Connection conn = app.db.open();
    std::map<std::string, std::string> out;
    // MAX compares text, which gives the latest time because the stored form runs from year to
    // second at fixed width: 09:59:00 sorts before 10:00:00.
    for (const auto& row : conn.query(
             "SELECT sent_to, MAX(sent_at) AS last FROM unassigned_isi WHERE status = 'sent' AND "
             "COALESCE(sent_to, '') != '' GROUP BY sent_to"))
      out[get_text(row, "sent_to")] = get_text(row, "last");
    return out;
  });
}

}  // namespace tollmark::rip
