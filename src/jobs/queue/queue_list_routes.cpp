/*
 * Answers the two queue reads by joining item rows with job rows and pipeline summaries. The day's
 * list works in batches: it loads the linked jobs of all items together, then collects the files
 * of items in stage "verify", fetches the jobs made from them and deals these out again as
 * candidates. The single item takes a shorter path with its own limit and more detail per
 * candidate. Both replace the stored versions text with a parsed array before using it.
 */
#include "jobs/queue/queue_list_routes.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/http.hpp"
#include "db/schema.hpp"
#include "jobs/queue/queue_items.hpp"

namespace tollmark::jobs {

namespace {

// Each name is used twice: inside the job column ink_<name>_ml and as the key in the answer.
const char* const INK_CHANNELS[] = {"white", "black", "cyan", "magenta", "yellow", "clear", "primer"};

Json pipeline_for(const std::map<std::string, Json>& pipelines, const std::string& job_id) {
  auto it = pipelines.find(job_id);
  return it != pipelines.end() ? it->second : Json(nullptr);
}

// The day's stage of a row made before stages were stored: production once sent, done or linked.
std::string derived_stage(const Json& item) {
  const std::string status = text_of(item, "status");
  if (status == "sent" || status == "done" || !text_of(item, "job_id").empty()) return "production";
  return "verify";
}

core::Response queue_list(core::App& app, core::Request& req) {
  std::string day = req.query_arg("date");
  if (day.empty()) day = queue_today();

  core::Connection conn = db::get_db(app);
  // The id settles ties, so items with equal sort_order keep a steady order between requests.
  std::vector<Json> items =
      conn.query("SELECT * FROM queue_items WHERE queue_date = ? AND status != 'canceled' ORDER BY sort_order, id", {day});

  std::vector<std::string> linked_ids;
  for (const auto& item : items)
    if (const std::string id = text_of(item, "job_id"); !id.empty()) linked_ids.push_back(id);
  std::map<std::string, Json> linked;
  std::map<std::string, Json> linked_pipelines;
  if (!linked_ids.empty()) {
    // Items linked to the same job share one entry, as the map is keyed by job id.
    linked = jobs_by_id(conn, linked_ids);
    std::vector<Json> rows;
    for (const auto& [id, job] : linked) rows.push_back(job);
    linked_pipelines = pipelines_of(app, conn, rows);
  }

  std::vector<std::string> lookup;
  std::set<std::string> seen;
  // Paths are collected once each. Besides saving work, this matters when the look-up is split
  // into chunks: a path present in two of them would bring its jobs back twice.
  auto look_up = [&](const std::string& path) {
    if (!path.empty() && seen.insert(path).second) lookup.push_back(path);
  };
  for (auto& item : items) {
    const std::string job_id = text_of(item, "job_id");
    // The end iterator stands both for an item with no link and for a link whose job row is gone;
    // either way the four job members below are null.
    auto job = job_id.empty() ? linked.end() : linked.find(job_id);
    item["pipeline"] = job != linked.end() ? pipeline_for(linked_pipelines, job_id) : Json(nullptr);
    item["job_name"] = job != linked.end() ? Json(text_of(job->second, "filename")) : Json(nullptr);
    item["ink_total_ml"] = job != linked.end() ? util::get_or(job->second, "ink_total_ml") : Json(nullptr);
    item["ink_total_corrected"] = job != linked.end() ? util::get_or(job->second, "ink_total_corrected") : Json(nullptr);
    // Must run before the stage test below, which decides whether the item's files are looked up.
    // A stored stage is kept, whatever the status.
    if (text_of(item, "stage").empty()) item["stage"] = derived_stage(item);
    // From here on the member is an array of strings, which the loops below rely on when they read
    // each entry as text.
    item["versions"] = versions_json(parse_versions(util::get_or(item, "versions")));
    if (item["stage"] == "verify" && !text_of(item, "source_path").empty()) {
      look_up(text_of(item, "source_path"));
      for (const auto& v : item["versions"]) look_up(v.get<std::string>());
    }
  }

  if (!lookup.empty()) {
    // No limit is passed, because it would count over all files together and a file with many jobs
    // could crowd out the others. The cap per file is applied while grouping.
    const std::vector<Json> made = jobs_made_from(conn, lookup);
    const auto pipelines = pipelines_of(app, conn, made);
    std::map<std::string, Json> by_file;  // path -> candidate entries, newest first, at most 8
    for (const auto& job : made) {
      Json& list = by_file.try_emplace(text_of(job, "original_path"), Json::array()).first->second;
      // The jobs arrive newest first, so the first 8 met for a file are its newest.
      if (list.size() >= QUEUE_CANDIDATES_PER_FILE) continue;
      const std::string id = text_of(job, "id");
      list.push_back(Json{{"job_id", id},
                          {"version", nullptr},
                          {"preset_name", text_of(job, "preset_name")},
                          {"resolution", text_of(job, "resolution")},
                          {"timestamp", text_of(job, "timestamp")},
                          {"ink_total_ml", util::get_or(job, "ink_total_ml")},
                          {"ink_total_corrected", util::get_or(job, "ink_total_corrected")},
                          {"pipeline", pipeline_for(pipelines, id)}});
    }
    for (auto& item : items) {
      // Items in other stages get no candidates member.
      if (item["stage"] != "verify") continue;
      std::vector<std::string> versions;
      for (const auto& v : item["versions"]) versions.push_back(v.get<std::string>());
      const auto files = item_files(text_of(item, "source_path"), versions);
      std::vector<Json> found;
      for (size_t n = 0; n < files.size(); ++n) {
        auto group = by_file.find(files[n]);
        // An empty path is skipped but still counts: with files "a", "" and "c", jobs made from
        // "c" are marked version 3.
        if (files[n].empty() || group == by_file.end()) continue;
        // Copied on purpose: the same file can be version 1 of one item and version 2 of another,
        // so the number is set on the copy and the shared group keeps null.
        for (Json entry : group->second) {
          entry["version"] = n + 1;
          found.push_back(std::move(entry));
        }
      }
      // Merges the groups by age. Timestamps were stored through text_of, so reading them as
      // strings cannot fail. Jobs with equal timestamps stay in version order.
      std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
        return a["timestamp"].get<std::string>() > b["timestamp"].get<std::string>();
      });
      // Three files with 8 jobs each make 24 entries, of which the newest 12 stay.
      if (found.size() > QUEUE_CANDIDATES_PER_ITEM) found.resize(QUEUE_CANDIDATES_PER_ITEM);
      item["candidates"] = Json(found);
    }
  }
  return core::Response::json(Json{{"date", day}, {"items", Json(items)}});
}

Json inks_of(const Json& job) {
  Json inks = Json::object();
  for (const char* channel : INK_CHANNELS) {
    const Json v = util::get_or(job, "ink_" + std::string(channel) + "_ml");
    // Channels that are missing, null or zero are left out, so a job without ink figures gives an
    // empty object.
    if (v.is_number() && v.get<double>() != 0) inks[channel] = v;
  }
  return inks;
}

// The item with its versions parsed, the jobs made from any of its files and its linked job's pipeline.
Json enrich_queue_item(core::App& app, core::Connection& conn, Json item) {
  const auto versions = parse_versions(util::get_or(item, "versions"));
  item["versions"] = versions_json(versions);
  std::vector<std::string> files;
  for (const auto& f : item_files(text_of(item, "source_path"), versions))
    if (!f.empty()) files.push_back(f);
  // Set before the early return below, so the answer carries these members even for an item
  // without files or a linked job.
  item["candidates"] = Json::array();
  item["pipeline"] = nullptr;
  item["job_name"] = nullptr;
  // The linked job by its name and state, whether or not it was made from one of the item's files.
  if (const std::string linked = text_of(item, "job_id"); !linked.empty()) {
    const auto found = jobs_by_id(conn, {linked});
    if (auto job = found.find(linked); job != found.end()) {
      item["job_name"] = text_of(job->second, "filename");
      const auto pipelines = pipelines_of(app, conn, std::vector<Json>{job->second});
      item["pipeline"] = pipeline_for(pipelines, linked);
    }
  }
  if (files.empty()) return item;

  // Here the limit counts over all files together: the 24 newest jobs, even if they all come from
  // one file.
  const std::vector<Json> made = jobs_made_from(conn, files, QUEUE_DETAIL_CANDIDATES);
  const auto pipelines = pipelines_of(app, conn, made);
  const std::string linked = text_of(item, "job_id");
  for (const auto& job : made) {
    const std::string id = text_of(job, "id");
    const std::string original = text_of(job, "original_path");
    const auto at = std::find(files.begin(), files.end(), original);
    Json entry{{"job_id", id},
               {"version", at != files.end() ? Json(at - files.begin() + 1) : Json(nullptr)},
               {"preset_name", text_of(job, "preset_name")},
               {"category", text_of(job, "category")},
               {"resolution", text_of(job, "resolution")},
               {"timestamp", text_of(job, "timestamp")},
               {"original_path", original},
               {"source_path", text_of(job, "source_path")},
               {"isi_media_name", text_of(job, "isi_media_name")},
               {"ink_total_ml", util::get_or(job, "ink_total_ml")},
               {"ink_total_corrected", util::get_or(job, "ink_total_corrected")},
               {"inks", inks_of(job)},
               {"pipeline", pipeline_for(pipelines, id)}};
    if (!linked.empty() && id == linked && item["pipeline"].is_null()) item["pipeline"] = entry["pipeline"];
    item["candidates"].push_back(std::move(entry));
  }
  return item;
}

core::Response queue_item(core::App& app, core::Request& req) {
  core::Connection conn = db::get_db(app);
  // No status filter, so a canceled item can still be opened by its id although the day's list
  // leaves it out.
  auto row = conn.query_one("SELECT * FROM queue_items WHERE id = ?", {queue_item_id(req)});
  if (!row) throw core::HttpError(404, "err_item_not_found");
  return core::Response::json(Json{{"item", enrich_queue_item(app, conn, std::move(*row))}, {"today", queue_today()}});
}

}  // namespace

// The app is captured by reference and must outlive the handlers.
void register_queue_list_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_queue_list"] = [&app](core::Request& req) { return queue_list(app, req); };
  handlers["api_queue_item"] = [&app](core::Request& req) { return queue_item(app, req); };
}

}  // namespace tollmark::jobs
