#include "hmi/copy_order.hpp"

#include <algorithm>
#include <cmath>

#include "core/app.hpp"
#include "hmi/copy_renames.hpp"
#include "hmi/print_log.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

namespace {

// Time-zone offsets move by half an hour at least and by two hours at most.
constexpr int OFFSET_STEP_S = 1800;
constexpr int OFFSET_STEPS = 4;

}  // namespace

std::string copy_key_sql(const char* id_column, bool adopted) {
  return std::string(adopted ? "'j:' || " : "'a:' || ") + id_column;
}

namespace {

// The copies a print may be linked to: printer copies made, and adopted jobs still listed.
const std::string COPIES_SQL = " FROM job_artifacts WHERE role = 'hmi_copy' AND status = 'copied' AND actual_path != ''";
const std::string ADOPTED_SQL = " FROM jobs WHERE adopted = 1 AND (removed_at IS NULL OR removed_at = '')";

}  // namespace

std::string live_copy_keys_sql() {
  return "SELECT " + copy_key_sql("id", false) + COPIES_SQL + " UNION ALL SELECT " + copy_key_sql("id", true) + ADOPTED_SQL;
}

void note_new_copies(core::App& app) {
  auto conn = app.db.connect();
  core::Transaction tx(conn);
  const std::string table = COPIES_SEEN_TABLE;  // made with the database's other tables (db/schema)
  conn.execute("INSERT OR IGNORE INTO " + table + " (key, run) SELECT " + copy_key_sql("id", false) + ", 0" + COPIES_SQL);
  conn.execute("INSERT OR IGNORE INTO " + table + " (key, run) SELECT " + copy_key_sql("id", true) + ", 0" + ADOPTED_SQL);
  // Every copy is noted now, so more notes than copies means some copies are gone (their jobs
  // deleted, copies replaced): their notes go too, and the table holds no more than the copies.
  const auto more = conn.query_one("SELECT (SELECT COUNT(*) FROM " + table + ") > (SELECT COUNT(*)" + COPIES_SQL +
                                   ") + (SELECT COUNT(*)" + ADOPTED_SQL + ") AS more");
  if (more && util::truthy(util::get_or(*more, "more"))) {
    conn.execute("DELETE FROM " + table + " WHERE key NOT IN (" + live_copy_keys_sql() + ")");
    drop_former_names_of_copies_gone(conn);
  }
  tx.commit();
}

int64_t last_run_number(core::Connection& conn) { return meta_int(conn, PRINT_LOG_RUN, 0); }

bool copies_unnumbered(core::Connection& conn) {
  if (!conn.table_exists(COPIES_SEEN_TABLE)) return false;
  return conn.query_one(std::string("SELECT 1 FROM ") + COPIES_SEEN_TABLE + " WHERE run = 0 LIMIT 1").has_value();
}

int64_t number_run(core::Connection& conn) {
  const int64_t run = last_run_number(conn) + 1;
  set_meta(conn, PRINT_LOG_RUN, std::to_string(run));
  if (conn.table_exists(COPIES_SEEN_TABLE))
    conn.execute(std::string("UPDATE ") + COPIES_SEEN_TABLE + " SET run = ? WHERE run = 0", {run});
  return run;
}

std::vector<double> local_moments(const std::string& text) {
  const auto guess = util::parse_local(text);
  if (!guess || text.size() < 19) return {};
  std::string want = text.substr(0, 19);
  want[10] = ' ';
  const double whole = std::floor(*guess);
  std::vector<double> out;
  for (int k = -OFFSET_STEPS; k <= OFFSET_STEPS; ++k) {
    const double at = whole + k * OFFSET_STEP_S;
    if (util::format_local(at) == want) out.push_back(at);
  }
  if (out.empty()) out.push_back(whole);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<double> local_moment_before(const std::string& text, std::optional<double> limit) {
  const auto moments = local_moments(text);
  if (moments.empty()) return std::nullopt;
  if (limit)
    for (auto it = moments.rbegin(); it != moments.rend(); ++it)
      if (*it <= *limit) return *it;
  return moments.front();
}

}  // namespace tollmark::hmi
