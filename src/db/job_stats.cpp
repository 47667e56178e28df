/*
 * Computes the job statistics as one JSON object, using a series of separate queries on one
 * connection. Every query leaves out rows with adopted set, so the figures describe the same set
 * of jobs. Ink comes from a single summing query whose results pass through round3_or_zero; the
 * plain counts go through count, which turns a missing result into 0.
 */
#include "db/job_stats.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "util/time.hpp"

namespace tollmark::db {

namespace {

// White and clear are multiplied by opportunity unless their mask flag is 1: 10 ml of white at
// opportunity 0.5 counts as 5 ml, with mask_white = 1 as 10 ml. A NULL flag takes the ELSE branch.
// The total repeats both CASE expressions, so a change to one must be made in both places. Split
// jobs join the sums only when their last page sets isi_parsed.
constexpr const char* INK_QUERY = R"(SELECT
  SUM(ink_black_corrected) AS black, SUM(ink_cyan_corrected) AS cyan, SUM(ink_magenta_corrected) AS magenta,
  SUM(ink_yellow_corrected) AS yellow,
  SUM(CASE WHEN mask_white = 1 THEN ink_white_corrected ELSE ink_white_corrected * opportunity END) AS white,
  SUM(CASE WHEN mask_varnish = 1 THEN ink_clear_corrected ELSE ink_clear_corrected * opportunity END) AS clear,
  SUM(ink_primer_corrected) AS primer,
  SUM(ink_black_corrected + ink_cyan_corrected + ink_magenta_corrected + ink_yellow_corrected
      + CASE WHEN mask_white = 1 THEN ink_white_corrected ELSE ink_white_corrected * opportunity END
      + CASE WHEN mask_varnish = 1 THEN ink_clear_corrected ELSE ink_clear_corrected * opportunity END
      + ink_primer_corrected) AS total_ink
FROM jobs WHERE isi_parsed = 1 AND adopted = 0)";

int64_t count(core::Connection& conn, const char* sql, const std::vector<core::Value>& params = {}) {
  auto v = conn.scalar(sql, params);
  return v && v->is_number_integer() ? v->get<int64_t>() : 0;
}

}  // namespace

// SUM over no rows is NULL, which becomes 0 here. Zero is returned as an integer; other values
// keep three decimals, so 12.34567 becomes 12.346.
Json round3_or_zero(const Json& value) {
  if (!value.is_number()) return 0;
  double d = value.get<double>();
  if (d == 0) return 0;
  // printf rounds the exact binary value, as Python's round does.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", d);
  return std::strtod(buf, nullptr);
}

Json db_get_stats(core::App& app) {
  core::Connection conn = get_db(app);
  Json out = Json::object();
  out["total_jobs"] = count(conn, "SELECT COUNT(*) as c FROM jobs WHERE adopted = 0");
  // Matches by text prefix, so it relies on timestamps being stored as local time with the date
  // first in this same format.
  out["jobs_today"] = count(conn, "SELECT COUNT(*) as c FROM jobs WHERE timestamp LIKE ? AND adopted = 0",
                            {util::now_local("%Y-%m-%d") + "%"});
  Json ink = conn.query_one(INK_QUERY).value_or(Json::object());
  out["total_ink_ml"] = round3_or_zero(util::get_or(ink, "total_ink"));
  Json by_channel = Json::object();
  for (const char* ch : {"black", "cyan", "magenta", "yellow", "white", "clear", "primer"})
    by_channel[ch] = round3_or_zero(util::get_or(ink, ch));
  out["ink_by_channel"] = by_channel;

  Json by_category = Json::object(), last_by_category = Json::object();
  // The comparison with '' also drops rows whose category is NULL, because NULL != '' is not true
  // in SQL.
  for (const auto& row : conn.query("SELECT category, COUNT(*) as c, MAX(timestamp) as last FROM jobs WHERE "
                                    "category != '' AND adopted = 0 GROUP BY category ORDER BY c DESC")) {
    // JSON object keys must be text, so a category stored as another type is written out as JSON
    // first.
    std::string cat = row["category"].is_string() ? row["category"].get<std::string>() : util::py_dumps(row["category"]);
    by_category[cat] = row["c"];
    last_by_category[cat] = row["last"];
  }
  out["by_category"] = by_category;
  out["last_by_category"] = last_by_category;
  Json by_resolution = Json::object();
  for (const auto& row : conn.query("SELECT resolution, COUNT(*) as c FROM jobs WHERE resolution != '' AND "
                                    "adopted = 0 GROUP BY resolution ORDER BY c DESC")) {
    std::string res = row["resolution"].is_string() ? row["resolution"].get<std::string>()
                                                    : util::py_dumps(row["resolution"]);
    by_resolution[res] = row["c"];
  }
  out["by_resolution"] = by_resolution;
  // Status is not looked at, so a failed job with optimized = 1 is counted here and in
  // failed_count.
  out["optimized_count"] = count(conn, "SELECT COUNT(*) as c FROM jobs WHERE optimized = 1 AND adopted = 0");
  // A failed send was never prepared, so it was not left unchanged either: it counts as failed.
  out["clean_count"] = count(conn,
                             "SELECT COUNT(*) as c FROM jobs WHERE optimized = 0 AND adopted = 0 AND status IS NOT 'failed'");
  out["failed_count"] = count(conn, "SELECT COUNT(*) as c FROM jobs WHERE status = 'failed' AND adopted = 0");
  // Jobs of which a ripped file has been copied into a part's printer folder (the line works end to
  // end once this is above 0).
  out["printer_folder_count"] = count(conn,
                                      "SELECT COUNT(*) as c FROM jobs WHERE adopted = 0 AND EXISTS (SELECT 1 FROM "
                                      "job_artifacts a WHERE a.job_id = jobs.id AND a.role = 'hmi_copy' AND "
                                      "a.status = 'copied')");
  return out;
}

}  // namespace tollmark::db
