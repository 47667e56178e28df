// GET /api/jobs, /api/jobs/<job_id> and /api/jobs/printers.
#include "jobs/history/job_list_routes.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/app.hpp"
#include "core/http.hpp"
#include "db/artifacts.hpp"
#include "db/printer_names.hpp"
#include "db/schema.hpp"
#include "hmi/ink_cost.hpp"
#include "hmi/print_summaries.hpp"
#include "jobs/history/job_history.hpp"
#include "jobs/history/job_text_cache.hpp"
#include "jobs/history/job_thumbnail_route.hpp"
#include "jobs/history/ripped_resolution.hpp"
#include "parts/job_lists.hpp"
#include "parts/part_groups.hpp"
#include "parts/pipeline_summary.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace {

// The filters both list modes share.
parts::JobListQuery list_filters(const core::Request& req) {
  parts::JobListQuery q;
  q.offset = req.query_int("offset", 0);
  q.search = req.query_arg("search");
  q.category = req.query_arg("category");
  q.include_removed = req.query_flag("include_removed");
  const std::string feed = req.has_query("feed") ? req.query_arg("feed") : "ripped";
  // Any other feed, an unknown word included, leaves `adopted` at the query's default.
  if (feed == "adopted") q.adopted = "only";
  if (feed == "all") q.adopted = "all";
  if (std::string since = req.query_arg("since"); !since.empty()) q.since = since;
  q.printer = util::trim(req.query_arg("printer"));
  return q;
}

// The reply is written as text: each job's text straight from its rows (the artifact records, most
// of its bytes, never become JSON objects), or as kept from an earlier list.
core::Response list_mode(core::App& app, const core::Request& req) {
  parts::JobListQuery q = list_filters(req);
  q.limit = parts::clamp_job_list_limit(req.query_int("limit", parts::JOB_LIST_LIMIT_DEFAULT));
  core::Connection conn = db::get_db(app);
  const std::vector<JobText> jobs = listed_job_texts(app, conn, q);
  core::Response r;
  // An estimate to avoid regrowing the body: each text plus 2 bytes for ", ", and 256 for the
  // rest. A larger reply still works, as the string grows.
  size_t size = 256;
  for (const auto& text : jobs) size += text->size() + 2;
  r.body.reserve(size);
  // The reply's frame is written by hand around finished JSON texts, so every key, comma and
  // bracket below has to keep the whole valid.
  r.body += "{\"jobs\": [";
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (i > 0) r.body += ", ";
    r.body += *jobs[i];
  }
  r.body += "], \"count\": ";
  util::py_dumps_append(r.body, Json(jobs.size()));
  r.body += ", \"cost\": ";
  util::py_dumps_append(r.body, hmi::cost_terms(hmi::price_table(app), app.settings.get("ink_currency")));
  // The group totals belong to one part, so these three keys appear only when a category is given.
  // They use the same filters as the list above.
  if (!q.category.empty()) {
    parts::PartSummaries parts = parts::db_part_summaries(app, q.category, q);
    r.body += ", \"groups\": ";
    util::py_dumps_append(r.body, parts.groups);
    r.body += ", \"total\": ";
    util::py_dumps_append(r.body, Json(parts.total));
    r.body += ", \"loose_total\": ";
    util::py_dumps_append(r.body, Json(parts.loose_total));
  }
  r.body += "}";
  r.set_header("Content-Type", "application/json");
  return r;
}

// Hands the shared filters on to the grouped history. The feed has no effect here, since `adopted`
// is not passed on and the history page reads only jobs that are not adopted.
core::Response artwork_mode(core::App& app, const core::Request& req) {
  const parts::JobListQuery filters = list_filters(req);
  jobs::JobHistoryQuery q;
  // Artworks per page: 0 stays a valid empty page; at most as many as the list mode's jobs.
  q.limit = std::min<int64_t>(req.query_int("limit", 50), parts::JOB_LIST_LIMIT_MAX);
  q.offset = filters.offset;
  q.search = filters.search;
  q.part = filters.category;
  q.include_removed = filters.include_removed;
  q.since = filters.since;
  q.printer = filters.printer;
  q.focus = req.query_arg("focus");
  q.max_rips = req.query_int("max_rips", 0);
  Json page = jobs::db_job_history_page(app, q);
  // Works on the array inside the page, so the added fields are part of the reply without copying
  // it back.
  attach_prints(app, page["jobs"]);
  page["cost"] = hmi::cost_terms(hmi::price_table(app), app.settings.get("ink_currency"));
  return core::Response::json(page);
}

// Only the exact value "artwork" chooses the grouped page; anything else, or nothing, gives the
// plain list.
core::Response get_jobs(core::App& app, core::Request& req) {
  return req.query_arg("by") == "artwork" ? artwork_mode(app, req) : list_mode(app, req);
}

core::Response get_single_job(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  std::optional<Json> row = db::db_get_job(app, job_id);
  if (!row) throw core::HttpError(404, "err_job_not_found");
  Json job = std::move(*row);
  auto artifacts = db::db_get_artifacts_for_jobs(app, {job_id});
  auto found = artifacts.find(job_id);
  // A job without artifacts has no entry in the map and gets an empty array, so the key is always
  // there for the reader.
  Json list = found != artifacts.end() ? std::move(found->second) : Json::array();
  // Copied, not moved, because the pipeline summary on the next line still reads the list.
  job["artifacts"] = list;
  job["pipeline"] = parts::summarize_pipeline(app, job, list);
  // attach_prints takes an array, so the job is wrapped in one. The array holds a copy, which is
  // why the reply is one[0]: `job` itself never gets the print fields.
  Json one = Json::array({job});
  attach_prints(app, one);
  return core::Response::json(one[0]);
}

// Lists printers by their latest job, with all our own names folded into the current one. If P1, X
// and P2 are recorded in that order, P1 and P2 are ours and the current name is P2, the result is
// P2, X.
core::Response get_job_printers(core::App& app, core::Request&) {
  std::vector<std::string> recorded;
  {
    core::Connection conn = db::get_db(app);
    auto st = conn.prepare(
        "SELECT printer FROM jobs WHERE printer IS NOT NULL AND printer != '' "
        "GROUP BY printer ORDER BY MAX(timestamp) DESC");
    while (st.step()) recorded.push_back(st.get_text(0));
  }
  const std::string self = db::printer_display_name(app);
  const std::set<std::string> own = db::own_printer_names(app);
  Json printers = Json::array();
  std::set<std::string> listed;
  for (const auto& name : recorded) {
    const std::string shown = own.count(name) ? self : name;
    // Several own names turn into the same shown name, so only the first, the most recently used,
    // sets its place.
    if (listed.insert(shown).second) printers.push_back(shown);
  }
  Json own_sorted = Json::array();
  for (const auto& name : own) own_sorted.push_back(name);
  return core::Response::json(Json{{"self", self}, {"printers", std::move(printers)}, {"own", std::move(own_sorted)}});
}

}  // namespace

namespace {

// Each job's print summary, its cost of one print in the chosen currency beside its ink, whether
// it has a picture, and a ripped file at another resolution than its own.
void attach_summaries(core::App& app, Json& jobs, const Json& summaries) {
  // Holds pointers into `summaries` instead of copies, so `summaries` must stay unchanged while
  // the map is in use.
  std::unordered_map<std::string, const Json*> by_id;
  if (summaries.is_object())
    for (const auto& [id, summary] : summaries.get_ref<const Json::object_t&>()) by_id.try_emplace(id, &summary);
  // Prices, currency and pictures are set up once before the loop, so every job of a reply is
  // reckoned with the same terms.
  const Json prices = hmi::price_table(app);
  const Json currency = app.settings.get("ink_currency");
  const JobPictures pictures(app);
  for (auto& job : jobs) {
    auto found = by_id.find(util::get_text(job, "id"));
    // A job without a summary gets null, so the key is present on each job.
    job["prints"] = found != by_id.end() ? *found->second : Json(nullptr);
    job["cost_per_print"] = hmi::job_cost_in_chosen_currency(prices, currency, job);
    job["thumbnail"] = pictures.has_picture(job);
    job["resolution_mismatch"] = resolution_mismatch(job);
  }
}

}  // namespace

// Changes the jobs in place, with one call for the summaries of the whole array. Anything but a
// filled array is left as it is, before any price is read.
void attach_prints(core::App& app, Json& jobs) {
  if (!jobs.is_array() || jobs.empty()) return;
  attach_summaries(app, jobs, hmi::print_summaries(app, jobs));
}

// The same for a caller that already has a connection open: the summaries are read through it.
void attach_prints(core::App& app, core::Connection& conn, Json& jobs) {
  if (!jobs.is_array() || jobs.empty()) return;
  attach_summaries(app, jobs, hmi::print_summaries(app, conn, jobs));
}

// The handlers refer to `app` without owning it, so it has to live as long as they can be called.
void register_job_list_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["get_jobs"] = [&app](core::Request& req) { return get_jobs(app, req); };
  handlers["get_single_job"] = [&app](core::Request& req) { return get_single_job(app, req); };
  handlers["get_job_printers"] = [&app](core::Request& req) { return get_job_printers(app, req); };
}

}  // namespace tollmark::jobs
