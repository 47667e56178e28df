// Recording ripped-file results on job rows.
#include "db/isi_results.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/app.hpp"
#include "core/db_failed_write.hpp"
#include "db/schema.hpp"
#include "isi/ink_correction.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "util/log.hpp"

namespace tollmark::db {

namespace {

// The channels with their own raw and corrected columns on every job, "total" last.
constexpr std::array<const char*, 8> BASE_INK_KEYS = {"black", "cyan",  "magenta", "yellow",
                                                      "white", "clear", "primer",  "total"};

// A null value counts as 0, but a value of another type throws. The throw ends the whole update in
// db_update_isi, so a malformed header cannot leave half its figures on the job.
double number_or_zero(const Json& obj, const std::string& key) {
  Json v = util::get_or(obj, key);
  if (v.is_null()) return 0.0;
  if (!v.is_number()) throw std::runtime_error("'" + key + "' is not a number");
  return v.get<double>();
}

// Follows the same null and type rules as number_or_zero. A fractional number is cut toward zero,
// so 1200.7 is stored as 1200.
int64_t integer_or_zero(const Json& obj, const std::string& key) {
  Json v = util::get_or(obj, key);
  if (v.is_null()) return 0;
  if (!v.is_number()) throw std::runtime_error("'" + key + "' is not a number");
  return v.is_number_integer() ? v.get<int64_t>() : static_cast<int64_t>(v.get<double>());
}

// Lets callers loop over the result or look up keys in it without a null check; anything that is
// neither null nor a map throws.
Json object_or_empty(const Json& obj, const std::string& key) {
  Json v = util::get_or(obj, key);
  if (v.is_null()) return Json::object();
  if (!v.is_object()) throw std::runtime_error("'" + key + "' is not a map");
  return v;
}

// The channels beyond the base keys that have columns of their own (light cyan, light magenta).
std::vector<std::string> extra_channels(const Json& raw) {
  std::vector<std::string> out;
  for (auto it = raw.begin(); it != raw.end(); ++it) {
    const std::string& k = it.key();
    // The caller already lists the base keys for every job, so letting one through here would
    // assign its columns twice.
    if (std::find_if(BASE_INK_KEYS.begin(), BASE_INK_KEYS.end(), [&](const char* b) { return k == b; }) !=
        BASE_INK_KEYS.end())
      continue;
    // Channel names become part of column names in the SQL text, so only names from this fixed
    // list may pass. Another channel gets no column, though a split job still keeps it in the
    // page's raw_json.
    if (std::find(isi::ALL_INK_DB_CHANNELS.begin(), isi::ALL_INK_DB_CHANNELS.end(), k) !=
        isi::ALL_INK_DB_CHANNELS.end())
      out.push_back(k);
  }
  return out;
}

// The ink figures of one file, worked out before the transaction and then only read: raw and
// corrected are keyed by channel, drops holds the largest drop sizes.
struct Figures {
  Json raw, drops, corrected;
};

Figures figures_of(core::App& app, const Json& isi, const std::string& path) {
  Figures f{object_or_empty(isi, "ink_usage_ml"), object_or_empty(isi, "max_drop_sizes"), Json::object()};
  // With a path, the correction also gets facts about the raster; without one it has to work from
  // the header's figures alone.
  if (!path.empty()) {
    isi::IsiRasterFacts raster = isi::raster_facts(path, isi);
    // A borrowed pointer to the app's file system; it has to be set before the correction is
    // called with this raster.
    raster.files = &app.files();
    f.corrected = isi::compute_corrected_ink(f.raw, f.drops, app.settings, &raster);
  } else {
    f.corrected = isi::compute_corrected_ink(f.raw, f.drops, app.settings);
  }
  return f;
}

// "col = ?" (replace) or "col = COALESCE(col, 0) + ?" (add) for each ink column of `keys`.
void ink_assignments(const std::vector<std::string>& keys, const Json& raw, const Json& corrected,
                     const Json& old_raw, const Json& old_corrected, bool add, std::string& sql,
                     std::vector<core::Value>& params) {
  for (const auto& k : keys) {
    // Each key yields two columns, raw first and corrected second: "black" gives ink_black_ml and
    // ink_black_corrected. One parameter is pushed per "?", so text and values must grow together.
    for (int pass = 0; pass < 2; ++pass) {
      std::string col = "ink_" + k + (pass == 0 ? "_ml" : "_corrected");
      const Json& now = pass == 0 ? raw : corrected;
      const Json& before = pass == 0 ? old_raw : old_corrected;
      // The SQL passed in ends with ", ", so the first assignment needs no comma; each later one
      // does.
      if (!sql.empty() && sql.back() != ' ') sql += ", ";
      double value = number_or_zero(now, k);
      if (add) {
        // COALESCE is needed because NULL plus a number is NULL in SQL, and a column that was
        // never filled would stay empty.
        sql += col + " = COALESCE(" + col + ", 0) + ?";
        // Only the difference to the page's earlier share is added. If the page gave 4.0 ml before
        // and 5.5 ml now, 1.5 is added, and a job total of 10.0 becomes 11.5. A new page has an
        // empty earlier share, so its full value is added.
        value -= number_or_zero(before, k);
      } else {
        sql += col + " = ?";
      }
      params.emplace_back(value);
    }
  }
}

// Builds one UPDATE for header facts, ink and drop sizes plus the caller's extra columns. tail_sql
// must start with a comma and hold exactly one "?" per entry of tail_params. Header facts and drop
// sizes are replaced even when ink is added, so a split job shows those of the last page written.
void write_header_and_ink(core::Connection& conn, const std::string& job_id, const Json& isi, const Figures& f,
                          const Json& old_raw, const Json& old_corrected, bool add, const std::string& tail_sql,
                          std::vector<core::Value> tail_params) {
  std::string sql = "UPDATE jobs SET ";
  std::vector<core::Value> params;
  sql += "isi_image_name = ?, isi_media_name = ?, isi_hdpi = ?, isi_vdpi = ?, isi_hdots = ?, isi_vdots = ?, ";
  params.emplace_back(util::get_text(isi, "image_name"));
  params.emplace_back(util::get_text(isi, "media_name"));
  params.emplace_back(number_or_zero(isi, "hdpi"));
  params.emplace_back(number_or_zero(isi, "vdpi"));
  params.emplace_back(integer_or_zero(isi, "hdots"));
  params.emplace_back(integer_or_zero(isi, "vdots"));
  std::vector<std::string> keys(BASE_INK_KEYS.begin(), BASE_INK_KEYS.end());
  for (const auto& k : extra_channels(f.raw)) keys.push_back(k);
  ink_assignments(keys, f.raw, f.corrected, old_raw, old_corrected, add, sql, params);
  sql += ", max_drop_sizes = ?" + tail_sql + " WHERE id = ?";
  params.emplace_back(util::py_dumps(f.drops));
  // Parameters bind by position: the tail values belong after max_drop_sizes and before the id in
  // the WHERE clause.
  for (auto& p : tail_params) params.push_back(std::move(p));
  params.emplace_back(job_id);
  conn.execute(sql, params);
}

// Stored text that is missing or does not parse to an object reads as an empty share, so nothing
// is subtracted for it.
Json json_object_text(const Json& v) {
  if (!v.is_string()) return Json::object();
  auto parsed = util::lenient_parse(v.get<std::string>());
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

// Null and 0 both become 1, so a job without a page count is complete after its first file.
int64_t one_if_unset(const Json& v) {
  int64_t n = v.is_number() ? v.get<int64_t>() : 0;
  return n == 0 ? 1 : n;
}

// Page results of a split job, run inside the caller's transaction.
void accumulate_page(core::Connection& conn, const std::string& job_id, const Json& isi, const Figures& f,
                     const std::string& path, int64_t page_num) {
  auto row = conn.query_one("SELECT split_isi_paths, split_isi_received, split_page_count FROM jobs WHERE id = ?",
                            {job_id});
  if (!row) {
    log::warning("db_update_isi accumulate: job " + job_id + " not found");
    return;
  }
  Json paths = json_list(util::get_or(*row, "split_isi_paths"));
  // Checked before anything is written, so the same file reported twice adds its ink once. An
  // empty path is never treated as a duplicate, since it cannot tell two files apart.
  if (!path.empty() && std::find(paths.begin(), paths.end(), Json(path)) != paths.end()) {
    log::info("db_update_isi: skipping duplicate ISI " + path + " for job " + job_id);
    return;
  }
  const int64_t page_count = one_if_unset(util::get_or(*row, "split_page_count"));
  const Json received_v = util::get_or(*row, "split_isi_received");
  int64_t received = received_v.is_number() ? received_v.get<int64_t>() : 0;

  std::map<int64_t, Json> shares;
  for (auto& s : conn.query("SELECT page_num, path, raw_json, corrected_json FROM job_page_ink WHERE job_id = ?",
                            {job_id}))
    shares[s["page_num"].get<int64_t>()] = s;
  // An unknown page takes the lowest number without a share: with 3 pages and shares for 1 and 3,
  // it becomes page 2. If every page is taken, page_num stays at 0 or below and the file is
  // skipped.
  if (page_num <= 0) {
    for (int64_t p = 1; p <= page_count; ++p) {
      if (!shares.count(p)) {
        page_num = p;
        break;
      }
    }
    if (page_num <= 0) {
      log::info("db_update_isi: every page of job " + job_id + " has its results; skipping " +
                (path.empty() ? std::string("a file without a path") : path));
      return;
    }
  }

  Json old_raw = Json::object(), old_corrected = Json::object();
  auto previous = shares.find(page_num);
  // A page that already has a share is being replaced: its old path leaves the list and received
  // stays as it is. Counting it again would mark the job complete while another page is still due.
  if (previous != shares.end()) {
    old_raw = json_object_text(previous->second["raw_json"]);
    old_corrected = json_object_text(previous->second["corrected_json"]);
    auto old_path = std::find(paths.begin(), paths.end(), previous->second["path"]);
    if (old_path != paths.end()) paths.erase(old_path);
  } else {
    ++received;
  }
  paths.push_back(path);
  // With 3 pages, the flag is 0 after the first and second page and 1 after the third.
  const int complete = received >= page_count ? 1 : 0;
  write_header_and_ink(conn, job_id, isi, f, old_raw, old_corrected, true,
                       ", isi_path = ?, split_isi_paths = ?, split_isi_received = ?, isi_parsed = ?",
                       {path, util::py_dumps(paths), received, complete});
  // The share must be stored in the same transaction as the totals. It is what the next result for
  // this page subtracts, so the two have to agree.
  conn.execute(
      "INSERT OR REPLACE INTO job_page_ink (job_id, page_num, path, raw_json, corrected_json) VALUES (?,?,?,?,?)",
      {job_id, page_num, path, util::py_dumps(f.raw), util::py_dumps(f.corrected)});
}

}  // namespace

void db_update_isi(core::App& app, const std::string& job_id, const Json& isi,
                   const std::optional<std::string>& isi_filepath, bool accumulate, int64_t page_num) {
  // Opened outside the try block, so a failure to open the database reaches the caller directly
  // without the log line below.
  core::Connection conn = get_db(app);
  try {
    const std::string path = isi_filepath.value_or("");
    // The raster count reads the file; done before the write lock is taken.
    const Figures f = figures_of(app, isi, path);
    core::Transaction tx(conn);
    if (accumulate) {
      accumulate_page(conn, job_id, isi, f, path, page_num);
    } else {
      write_header_and_ink(conn, job_id, isi, f, Json::object(), Json::object(), false,
                           ", isi_path = ?, isi_parsed = 1", {path});
    }
    // The early returns of accumulate_page also arrive here and commit a transaction that changed
    // nothing.
    tx.commit();
  } catch (const std::exception& e) {
    log::warning("DB update ISI failed for job " + job_id + ": " + e.what());
    // A write the database did not take is the caller's to answer or to try again: recorded as
    // done, the job would keep no ink for good.
    if (core::is_told_db_error(e)) throw;
  }
}

}  // namespace tollmark::db
