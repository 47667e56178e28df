/*
 * Writes job rows and the artifact rows that track each job's files. A job either passes through a
 * reserved row, which is later finished, failed or dropped, or is inserted complete in one step.
 * Both ways share insert_job_row, and both build artifacts with db_create_job_artifacts; these two
 * work on the caller's connection and leave the commit to the caller, so row and artifacts stand
 * or fall together. Finishing a job only updates, so its reservation has to come first. Artifacts
 * are derived from the job record passed in, not from the stored row.
 */
#include "db/job_rows.hpp"

#include <stdexcept>

#include "core/app.hpp"
#include "db/printer_names.hpp"
#include "db/schema.hpp"
#include "isi/isi_naming.hpp"
#include "isi/rip_tokens.hpp"
#include "net/preset_code.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace {

// The fallback covers a missing key, a null value and a job that is not an object. An empty string
// is a value and is returned as it is.
Json member(const Json& job, const char* key, Json fallback) {
  if (job.is_object()) {
    auto it = job.find(key);
    if (it != job.end() && !it->is_null()) return *it;
  }
  return fallback;
}

std::string required_text(const Json& job, const char* key) {
  // The order of the checks matters: operator[] on a const object requires the key to exist, so
  // contains has to run first. An empty string is not refused.
  if (!job.is_object() || !job.contains(key) || job[key].is_null())
    throw std::invalid_argument(std::string("job has no ") + key);
  return column_text(job[key]);
}

// Cuts at the last dot only, so "Card.v2.pdf" gives "Card.v2". A name whose only dot comes first
// stays whole, which keeps the stem from being empty.
std::string stem_of(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::string artifact_expected_base(std::string_view name_or_path) {
  std::string name = isi::last_path_component(name_or_path);
  if (name.empty()) return "";
  auto dot = name.rfind('.');
  // Only .isi names, in upper or lower case, go through the suffix rule. Other files lose just
  // their last extension, so "Card-3.pdf" keeps its number and gives "Card-3".
  if (dot != std::string::npos && util::iequals(std::string_view(name).substr(dot), ".isi"))
    return isi::strip_isi_suffix(name);
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void insert_job_row(core::App& app, core::Connection& conn, const Json& job) {
  // The required fields are read before the first write, so a job without one of them leaves the
  // database untouched, the printer name included.
  std::string id = required_text(job, "id");
  std::string ts = required_text(job, "timestamp");
  std::string filename = required_text(job, "filename");
  std::string own = printer_display_name(app);
  record_own_printer_name(conn, own);
  std::string printer = column_text(member(job, "printer", ""));
  // A job that names no printer is credited to this installation's own printer name.
  if (printer.empty()) printer = own;
  auto size = original_size_for(app.files(), job);
  // Values bind by position, so a new column needs its name, its "?" and its value at the same
  // place in all three lists. Two keys differ from their columns: any_optimized fills optimized
  // and page_count fills pages. Missing sizes are passed as null, not 0, so an unknown width stays
  // distinct from a real number.
  conn.execute(
      "INSERT INTO jobs (id, timestamp, filename, preset_name, category, resolution, destination, output_path, "
      "source_path, original_path, optimized, adjustment_mm, width_in, height_in, width_mm, height_mm, pages, "
      "status, error_message, split_page_count, split_output_paths, split_isi_paths, split_isi_received, "
      "rip_token, rip_snapshot_paths, opportunity, printer, original_size) VALUES "
      "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {id, ts, filename, column_text(member(job, "preset_name", "")), column_text(member(job, "category", "")),
       column_text(member(job, "resolution", "")), column_text(member(job, "destination", "")),
       column_text(member(job, "output_path", "")), column_text(member(job, "source_path", "")),
       column_text(member(job, "original_path", "")), util::truthy(member(job, "any_optimized", false)) ? 1 : 0,
       core::Value(member(job, "adjustment_mm", 0)), core::Value(member(job, "width_in", nullptr)),
       core::Value(member(job, "height_in", nullptr)), core::Value(member(job, "width_mm", nullptr)),
       core::Value(member(job, "height_mm", nullptr)), core::Value(member(job, "page_count", 1)),
       column_text(member(job, "status", "ok")), column_text(member(job, "error_message", "")),
       core::Value(member(job, "split_page_count", 1)), column_text(member(job, "split_output_paths", "")),
       column_text(member(job, "split_isi_paths", "")), core::Value(member(job, "split_isi_received", 0)),
       column_text(member(job, "rip_token", "")), column_text(member(job, "rip_snapshot_paths", "")),
       core::Value(member(job, "opportunity", DEFAULT_OPPORTUNITY)), printer, core::Value(size)});
}

// Collects the rows in memory first and then inserts them. A source file gives one row and each
// named output gives three, so a job with a source and two outputs gets 1 + 2 * 3 = 7. A job
// without an id is ignored silently.
void db_create_job_artifacts(core::App& app, core::Connection& conn, const Json& job) {
  std::string job_id = column_text(member(job, "id", ""));
  if (job_id.empty()) return;
  // One existing row is enough to stop, so a repeated call neither doubles the set nor resets
  // statuses that have moved on since.
  if (conn.scalar("SELECT COUNT(*) FROM job_artifacts WHERE job_id = ?", {job_id})->get<int64_t>() > 0) return;
  const std::string now = now_ts();

  struct Row {
    std::string role;
    int64_t page;
    std::string expected_name, actual_path, status;
  };
  std::vector<Row> rows;
  std::string source_path = column_text(member(job, "source_path", ""));
  if (!source_path.empty()) rows.push_back({"source_pdf", 1, "", source_path, "ready"});

  Json outputs = json_list(member(job, "split_output_paths", ""));
  std::string output_path = column_text(member(job, "output_path", ""));
  // A job that was not split may carry just output_path; it is then handled as a list of one, page
  // 1.
  if (outputs.empty() && !output_path.empty()) outputs = Json::array({output_path});

  std::string category = column_text(member(job, "category", ""));
  std::string resolution = column_text(member(job, "resolution", ""));
  std::string tmpl = app.settings.get_text("isi_naming_template", std::string(isi::DEFAULT_ISI_NAMING_TEMPLATE));
  std::string preset_code = net::preset_code_for_job(app, column_text(member(job, "preset_name", "")), resolution);

  int64_t i = 0;
  for (const auto& out : outputs) {
    // Counted before the check for an empty name, so page numbers follow list positions: "a.pdf",
    // "", "c.pdf" give pages 1 and 3.
    ++i;
    std::string out_text = column_text(out);
    std::string fname = isi::last_path_component(out_text);
    if (fname.empty()) continue;
    rows.push_back({"onyx_pdf", i, fname, out_text, "sent"});
    // The ripped file is expected under the output's own stem, "Card-2.pdf" as "Card-2.isi". This
    // row and the hmi_copy row start as pending with no actual path.
    rows.push_back({"isi", i, stem_of(fname) + ".isi", "", "pending"});
    rows.push_back({"hmi_copy", i, isi::render_isi_target_name(tmpl, fname, resolution, category, i, preset_code), "",
                    "pending"});
  }
  if (rows.empty()) return;

  auto ins = conn.prepare(
      "INSERT INTO job_artifacts (id, job_id, role, page_num, expected_name, expected_base, actual_path, status, "
      "created_at, updated_at, first_seen_at, ready_at, copied_at, error, meta_json) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  for (const auto& r : rows) {
    // The source row has no expected name, so both the name and the matching base are taken from
    // its actual path.
    std::string expected = r.expected_name.empty() ? isi::last_path_component(r.actual_path) : r.expected_name;
    std::string base = artifact_expected_base(r.expected_name.empty() ? r.actual_path : r.expected_name);
    // These flags decide which time columns are filled. A "found" file counts as seen but not as
    // ready; a "pending" one gets empty text for both times.
    bool seen = r.status == "ready" || r.status == "sent" || r.status == "found" || r.status == "parsed" ||
                r.status == "copied";
    bool ready = r.status == "ready" || r.status == "sent" || r.status == "parsed" || r.status == "copied";
    // The statement is prepared once and reused; SQLite refuses new bindings on a statement that
    // has run until it is reset.
    ins.reset();
    ins.bind_all({util::new_hex12(), job_id, r.role, r.page, expected, base, r.actual_path, r.status, now, now,
                  seen ? now : "", ready ? now : "", r.status == "copied" ? now : "", "", "{}"});
    ins.run();
  }
}

void db_reserve_job(core::App& app, const Json& job) {
  // Works on a copy so that the caller's record keeps its own status. No artifacts are made at
  // this stage.
  Json copy = job;
  copy["status"] = "sending";
  core::Connection conn = get_db(app);
  core::Transaction tx(conn);
  insert_job_row(app, conn, copy);
  tx.commit();
}

void db_finish_sent_job(core::App& app, const Json& job) {
  std::string id = column_text(member(job, "id", ""));
  core::Connection conn = get_db(app);
  core::Transaction tx(conn);
  // Every column listed is overwritten, and a key missing from the job writes its default: without
  // page_count, pages becomes 1. The caller must therefore pass the full record, not only what
  // changed. Columns not listed, such as filename and rip_token, stay as reserved.
  int64_t n = conn.execute(
      "UPDATE jobs SET output_path = ?, optimized = ?, adjustment_mm = ?, width_in = ?, height_in = ?, width_mm = ?, "
      "height_mm = ?, pages = ?, status = 'ok', split_page_count = ?, split_output_paths = ?, rip_snapshot_paths = ? "
      "WHERE id = ?",
      {column_text(member(job, "output_path", "")), util::truthy(member(job, "any_optimized", false)) ? 1 : 0,
       core::Value(member(job, "adjustment_mm", 0)), core::Value(member(job, "width_in", nullptr)),
       core::Value(member(job, "height_in", nullptr)), core::Value(member(job, "width_mm", nullptr)),
       core::Value(member(job, "height_mm", nullptr)), core::Value(member(job, "page_count", 1)),
       core::Value(member(job, "split_page_count", 1)), column_text(member(job, "split_output_paths", "")),
       column_text(member(job, "rip_snapshot_paths", "")), id});
  // Artifacts for a job without a row would point at nothing; the caller must reserve first.
  if (n == 0) throw std::runtime_error("no reserved job row " + id);
  db_create_job_artifacts(app, conn, job);
  tx.commit();
}

// An unknown id is no error here: the update then matches no row and the commit changes nothing.
void db_fail_reserved_job(core::App& app, const std::string& job_id, const std::string& error_message) {
  core::Connection conn = get_db(app);
  core::Transaction tx(conn);
  conn.execute("UPDATE jobs SET status = 'failed', error_message = ? WHERE id = ?", {error_message, job_id});
  tx.commit();
}

void db_drop_reserved_job(core::App& app, const std::string& job_id) {
  core::Connection conn = get_db(app);
  core::Transaction tx(conn);
  // The status condition protects a job that has already been finished or failed. Reserving makes
  // no artifact rows, so there are none to delete along with it.
  conn.execute("DELETE FROM jobs WHERE id = ? AND status = 'sending'", {job_id});
  tx.commit();
}

void db_insert_job(core::App& app, const Json& job) {
  try {
    core::Connection conn = get_db(app);
    core::Transaction tx(conn);
    insert_job_row(app, conn, job);
    db_create_job_artifacts(app, conn, job);
    tx.commit();
  } catch (const std::exception& e) {
    // When this handler runs, the transaction and connection have already gone out of scope. The
    // id is read with a fallback because a missing id may be the very error being logged.
    log::warning("DB insert failed for job " + column_text(member(job, "id", "")) + ": " + e.what());
    throw;
  }
}

}  // namespace tollmark::db
