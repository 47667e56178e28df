/*
 * Ties a print to the job whose copy was printed, to the part folder and to a snapshot of the
 * recipe used. link_print first asks match_print_job for a job, then derives the part, keeps the
 * recipe if the print is recent enough to count as live, and writes the results to the print's row
 * in one update. What the printer's settings say now is consulted only for live prints, since it
 * tells nothing about older ones. relink_queued_print later replaces just the snapshot, using the
 * part default.
 */
#include "hmi/print_linking.hpp"

#include <ctime>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "hmi/copy_order.hpp"
#include "hmi/copy_renames.hpp"
#include "hmi/hmi_files.hpp"
#include "hmi/hmi_paths.hpp"
#include "hmi/recipe_location.hpp"
#include "hmi/recipe_reader.hpp"
#include "hmi/recipe_snapshots.hpp"
#include "isi/media_types.hpp"
#include "parts/part_printer_folder.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

namespace {

// Cuts at either kind of slash and at the last dot only: "C:\P\Sign.v2.isi" gives "sign.v2". A
// name whose only dot comes first is kept whole.
std::string stem_lower(const std::string& path) {
  const auto sep = path.find_last_of("/\\");
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return util::to_lower(name);
}

// Gives spellings of one folder that differ in case or slashes the same key, so they form one
// group in match_print_job and do not look like an ambiguity.
std::string folder_key(const std::string& folder) {
  return util::to_lower(util::replace_all(platform::normalize_path(folder), "/", "\\"));
}

// Whether a former name of a copy was its name when the print started: the run that first read the
// print's entry had stored before the rename, or the print's start is not later than the rename's
// stamp (in an hour the clock repeated, its later reading; one that cannot be read says nothing
// against it).
bool renamed_before(const Json& row, std::optional<double> start, int64_t print_run) {
  const int64_t after_run = row["after_run"].is_number_integer() ? row["after_run"].get<int64_t>() : 0;
  // A run number of 0 means the run is not known, which leaves the decision to the stamps.
  if (print_run > 0 && print_run <= after_run) return true;
  const auto renamed = local_moments(util::get_text(row, "renamed_at"));
  return !start || renamed.empty() || renamed.back() >= *start;
}

}  // namespace

// Reads the first 19 characters, "YYYY-MM-DD?HH:MM:SS"; the character between date and time may be
// anything, and whatever follows the seconds is ignored. Example: "1970-01-02T00:00:10" gives
// 86410.
std::optional<double> utc_text_epoch(const std::string& t) {
  if (t.size() < 19) return std::nullopt;
  std::tm tm{};
  const auto y = util::parse_int(t.substr(0, 4)), mo = util::parse_int(t.substr(5, 2)), d = util::parse_int(t.substr(8, 2)),
             h = util::parse_int(t.substr(11, 2)), mi = util::parse_int(t.substr(14, 2)),
             s = util::parse_int(t.substr(17, 2));
  if (!y || !mo || !d || !h || !mi || !s || t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year = static_cast<int>(*y) - 1900;
  tm.tm_mon = static_cast<int>(*mo) - 1;
  tm.tm_mday = static_cast<int>(*d);
  tm.tm_hour = static_cast<int>(*h);
  tm.tm_min = static_cast<int>(*mi);
  tm.tm_sec = static_cast<int>(*s);
  // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
  return static_cast<double>(timegm(&tm));
}

// Each failure, from a missing path to a missing element, gives an empty text, which the callers
// take as no part known.
std::string current_part_name(core::App& app) {
  const std::string path = util::get_text(hmi_paths(app), "settings");
  if (path.empty()) return "";
  const auto data = read_stable(app.files(), path);
  if (!data) return "";
  const auto doc = parse_xml(*data);
  if (!doc) return "";
  const pugi::xml_node el = first_named(doc->root(), "LastPartSize");
  if (!el) return "";
  return util::trim(element_text(el).value_or(""));
}

// Collects copies whose file name contains the print's name, drops those that could not have been
// there at the start, and groups the rest by part folder. A job is returned only when exactly one
// folder remains; otherwise both values are empty, as a wrong link would be worse than none.
std::pair<std::optional<std::string>, std::optional<std::string>> match_print_job(core::App& app,
                                                                                  const std::string& isi_name,
                                                                                  const std::string& start_utc,
                                                                                  bool live, int64_t print_run) {
  const auto start = utc_text_epoch(start_utc);
  const std::string want = util::to_lower(isi_name);
  // Only a coarse filter. A "%" or "_" in the name acts as a wildcard and lets extra rows in,
  // which the exact comparison of stems below removes.
  const std::string like = "%" + isi_name + "%";

  std::vector<Json> rows;
  {
    auto conn = app.db.connect();
    const bool noted = conn.table_exists(COPIES_SEEN_TABLE);
    // The run that noted the copy whose key `key_sql` gives.
    auto seen = [&](const std::string& key_sql) {
      // Without the table of notes the column is NULL, so every candidate is judged by its stamp.
      return noted ? std::string("(SELECT s.run FROM ") + COPIES_SEEN_TABLE + " s WHERE s.key = " + key_sql + ")"
                   : std::string("NULL");
    };
    auto copies = conn.query(
        "SELECT a.job_id AS job_id, a.actual_path AS path, a.copied_at AS time, j.category AS category, " +
            seen(copy_key_sql("a.id", false)) +
            " AS seen FROM job_artifacts a JOIN jobs j ON j.id = a.job_id WHERE a.role = 'hmi_copy' "
            "AND a.status = 'copied' AND a.actual_path != '' AND a.actual_path LIKE ?",
        {like});
    // Adopted jobs have no copy record here; their own path and timestamp serve instead, and
    // removed jobs are left out.
    auto adopted = conn.query("SELECT id AS job_id, adopted_path AS path, timestamp AS time, category, " + seen(copy_key_sql("id", true)) +
                                  " AS seen FROM jobs WHERE adopted = 1 AND (removed_at IS NULL OR removed_at = '') "
                                  "AND adopted_path LIKE ?",
                              {like});
    rows = std::move(copies);
    rows.insert(rows.end(), adopted.begin(), adopted.end());
    // The names copies had before their jobs were renamed, keyed as their notes (a printer copy's,
    // an adopted job's): each a candidate only for a print that started before the rename (below).
    if (conn.table_exists(COPY_FORMER_NAMES_TABLE)) {
      auto renamed = conn.query(
          "SELECT f.job_id AS job_id, f.path AS path, CASE WHEN f.artifact_id IS NULL THEN j.timestamp ELSE a.copied_at END "
          "AS time, j.category AS category, " + seen("f.key") +
              " AS seen, f.renamed_at AS renamed_at, f.after_run AS after_run FROM " + COPY_FORMER_NAMES_TABLE +
              " f JOIN jobs j ON j.id = f.job_id LEFT JOIN job_artifacts a ON a.id = f.artifact_id WHERE f.path LIKE ? AND "
              "((f.artifact_id IS NOT NULL AND a.role = 'hmi_copy' AND a.status = 'copied') OR (f.artifact_id IS NULL AND "
              "j.adopted = 1 AND (j.removed_at IS NULL OR j.removed_at = '')))",
          {like});
      rows.insert(rows.end(), renamed.begin(), renamed.end());
    }
  }

  // The latest candidate wins: one with a stamp over one without; then the copy noted by the
  // earlier import run is the older (one not noted yet is the newest); then the older stamp, read
  // as the moment it was in the zone rules of its date; then the job id.
  using Candidate = std::tuple<bool, int64_t, double, std::string, std::string>;  // stamped, noted, moment, job, category
  std::vector<std::string> order;
  std::map<std::string, std::vector<Candidate>> groups;
  for (const Json& r : rows) {
    const std::string path = util::get_text(r, "path");
    // The name must match whole: a print of "sign" does not take a copy named "sign2.isi", though
    // the query returns it.
    if (stem_lower(path) != want) continue;
    const std::string category = util::get_text(r, "category");
    const std::string part_folder = parts::isi_printer_folder_for_category(app, category);
    if (part_folder.empty()) continue;
    // The copy must lie in the folder its job's category maps to now, so a copy elsewhere is no
    // candidate.
    if (!isi::same_folder_path(folder_of(path), part_folder)) continue;
    // A copy noted before the run that first read the print's entry was there before the print
    // started; any other is taken by its stamp, which must not be later than the start.
    const int64_t noted = r["seen"].is_number_integer() ? r["seen"].get<int64_t>() : 0;
    const bool noted_before = print_run > 0 && noted > 0 && noted < print_run;
    const std::string time = util::get_text(r, "time");
    double moment = 0.0;
    bool readable = false;
    if (!time.empty())
      if (const auto m = local_moment_before(time, start)) moment = *m, readable = true;
    // With print_run 7, a copy noted by run 5 stays whatever its stamp says, while one noted by
    // run 7 needs a readable stamp not later than the start. A copy with no stamp stays too, but
    // ranks below stamped ones.
    if (!time.empty() && !noted_before && (!start || !readable || moment > *start)) continue;
    if (r.contains("renamed_at") && !renamed_before(r, start, print_run)) continue;
    const std::string key = folder_key(part_folder);
    if (!groups.count(key)) order.push_back(key);
    groups[key].emplace_back(!time.empty(), noted > 0 ? noted : std::numeric_limits<int64_t>::max(), moment, util::get_text(r, "job_id"),
                             category);
  }
  // The same file name in several part folders is ambiguous. Only the part loaded now can decide,
  // and only for a live print; in other cases `kept` stays empty and no job is returned.
  if (order.size() >= 2) {
    const std::string loaded = live ? util::to_lower(current_part_name(app)) : std::string();
    std::vector<std::string> kept;
    for (const auto& k : order)
      if (!loaded.empty() && util::to_lower(last_component(k)) == loaded) kept.push_back(k);
    order = std::move(kept);
  }
  if (order.size() != 1) return {std::nullopt, std::nullopt};
  const auto& group = groups[order.front()];
  // The group cannot be empty, since its key entered `order` together with its first candidate.
  // Tuples compare field by field, so the order of Candidate's fields is the ranking.
  const Candidate best = *std::max_element(group.begin(), group.end());
  return {std::get<3>(best), std::get<4>(best)};
}

// Stores the recipe a print used and returns its row id. For a queued print the recipe is built
// here from the part default file; otherwise null is passed on and snapshot_job_recipe is given no
// recipe.
std::optional<int64_t> keep_recipe_in_use(core::App& app, const std::string& job_id, bool queued) {
  Json recipe = nullptr;
  if (queued) {
    const auto job = db::db_get_job(app, job_id);
    const Json current = job ? effective_recipe(app, *job) : Json(nullptr);
    const Json path = current.is_null() ? Json(nullptr) : current["part_default_file"];
    const auto def = path.is_string() ? read_hmi_recipe(app.files(), path.get<std::string>()) : std::nullopt;
    // Without a readable part default nothing is stored, so the job's own recipe is not recorded
    // as the one a queued print used.
    if (!def || def->empty()) return std::nullopt;
    recipe = current;
    // The other fields of the effective recipe stay; source, file and values are replaced together
    // so that they describe the same file.
    recipe["source"] = "part_default";
    recipe["file"] = path;
    recipe["values"] = (*def)["values"];
  }
  const auto [kept, created] = snapshot_job_recipe(app, job_id, "printed", recipe);
  (void)created;
  if (kept.is_null()) return std::nullopt;
  auto conn = app.db.connect();
  // The snapshot call hands back the recipe and not its id, so the id is read as the job's newest
  // row.
  const auto id = conn.scalar("SELECT id FROM job_recipes WHERE job_id = ? ORDER BY id DESC LIMIT 1", {job_id});
  if (!id || !id->is_number_integer()) return std::nullopt;
  return id->get<int64_t>();
}

// Returns false only when matching threw, so a caller can tell a failed attempt from a print that
// has no match, which gives true. A recipe that cannot be kept is logged and does not stop the
// link.
bool link_print(core::App& app, const PrintRecord& p, double now_epoch, const PrintReading& reading) {
  const auto start = utc_text_epoch(p.start_utc);
  // Either sign is enough: the age given with the reading, or the print's start measured against
  // `now_epoch`. A start text that cannot be read leaves only the first.
  const bool live = (reading.started_within_s && *reading.started_within_s <= PRINT_LOG_LIVE_S) ||
                    (start && now_epoch - *start <= PRINT_LOG_LIVE_S);
  std::optional<std::string> job_id, part;
  try {
    std::tie(job_id, part) = match_print_job(app, p.isi_name, p.start_utc, live, reading.run);
  } catch (const std::exception& e) {
    log::warning("Print log: matching " + p.isi_name + " failed (" + e.what() + ")");
    return false;
  }
  const std::string folder = part && !part->empty() ? parts::isi_printer_folder_for_category(app, *part) : "";
  std::optional<std::string> hmi_part;
  if (!folder.empty()) {
    hmi_part = last_component(folder);
  } else if (live) {
    // With no matched folder the loaded part is still worth recording, but an older print may have
    // run with another part loaded.
    if (std::string loaded = current_part_name(app); !loaded.empty()) hmi_part = loaded;
  }
  std::optional<int64_t> snapshot_id;
  // The recipe is read as it stands now, which describes the print only while it is recent.
  if (job_id && live) {
    try {
      snapshot_id = keep_recipe_in_use(app, *job_id, p.queue != 0);
    } catch (const std::exception& e) {
      log::warning("Print log: recipe for job " + *job_id + " not kept (" + e.what() + ")");
    }
  }
  // Returns before the update, so the row's link columns keep what they held.
  if (!job_id && !hmi_part) return true;
  auto conn = app.db.connect();
  // All four columns are written, null where nothing was found, so a new link leaves no value of
  // an earlier one behind.
  conn.execute("UPDATE hmi_prints SET job_id = ?, part = ?, hmi_part = ?, recipe_snapshot_id = ? WHERE start_record_id = ?",
               {job_id, part, hmi_part, snapshot_id, p.start_record_id});
  return true;
}

// For a print known to be queued whose job is already settled: only the snapshot changes, while
// job and part stay.
void relink_queued_print(core::App& app, const PrintRecord& p, const std::string& job_id) {
  std::optional<int64_t> snapshot_id;
  try {
    snapshot_id = keep_recipe_in_use(app, job_id, true);
  } catch (const std::exception& e) {
    log::warning("Print log: part default for job " + job_id + " not kept (" + e.what() + ")");
    // Leaves the earlier snapshot id in place. When there is merely no part default, the update
    // below runs and sets the id to null.
    return;
  }
  auto conn = app.db.connect();
  conn.execute("UPDATE hmi_prints SET recipe_snapshot_id = ? WHERE start_record_id = ?", {snapshot_id, p.start_record_id});
}

}  // namespace tollmark::hmi
