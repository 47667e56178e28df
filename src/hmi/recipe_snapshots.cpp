/*
 * Compares recipe values and appends them to job_recipes. The landing hook and the explicit calls
 * all store through snapshot_job_recipe, which reads the job's newest row and inserts another only
 * when the values differ from it.
 */
#include "hmi/recipe_snapshots.hpp"

#include <set>

#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "hmi/recipe_location.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

bool recipe_values_equal(const Json& a, const Json& b) {
  // Null equals only null, so an empty mapping differs from an absent one.
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  std::set<std::string> keys;
  for (const Json* m : {&a, &b})
    if (m->is_object())
      for (auto it = m->begin(); it != m->end(); ++it) keys.insert(it.key());
  for (const auto& k : keys) {
    const Json x = util::get_or(a, k), y = util::get_or(b, k);
    // A flag and a number differ whatever their values: true against 1 is a change.
    if (x.is_boolean() != y.is_boolean()) return false;
    if (x != y) return false;
  }
  return true;
}

Json latest_recipe_snapshot(core::Connection& conn, const std::string& job_id) {
  // Ordered by id because recorded_at is a local time, which can repeat or step back.
  const auto row = conn.query_one(
      "SELECT recorded_at, reason, source, file, values_json FROM job_recipes WHERE job_id = ? ORDER BY id DESC LIMIT 1",
      {job_id});
  if (!row) return nullptr;
  Json out = Json::object();
  out["recorded_at"] = (*row)["recorded_at"];
  out["reason"] = (*row)["reason"];
  out["source"] = (*row)["source"];
  const Json file = (*row)["file"];
  // The insert below writes a missing file as empty text; this turns it back into null.
  out["file"] = file.is_string() && !file.get<std::string>().empty() ? file : Json(nullptr);
  out["values"] = util::parse_json((*row)["values_json"].get<std::string>());
  return out;
}

std::pair<Json, bool> snapshot_job_recipe(core::App& app, const std::string& job_id, const std::string& reason,
                                          const Json& recipe_in) {
  const auto job = db::db_get_job(app, job_id);
  if (!job) return {nullptr, false};
  // A null or empty argument means the job's own recipe is worked out here.
  const Json recipe = recipe_in.is_null() || recipe_in.empty() ? effective_recipe(app, *job) : recipe_in;
  auto conn = app.db.connect();
  Json latest = latest_recipe_snapshot(conn, job_id);
  if (util::get_text(recipe, "source") == "none") return {latest, false};
  const Json values = util::get_or(recipe, "values");
  // Only the newest row is compared, so values going from A to B and back to A leave three rows.
  if (!latest.is_null() && recipe_values_equal(latest["values"], values)) return {latest, false};
  util::DumpOptions opts;
  opts.sort_keys = true;
  const Json file = util::get_or(recipe, "file");
  conn.execute(
      "INSERT INTO job_recipes (job_id, recorded_at, reason, source, file, values_json) VALUES (?, ?, ?, ?, ?, ?)",
      {job_id, util::now_local(), reason, util::get_text(recipe, "source"),
       file.is_string() ? file.get<std::string>() : std::string(), util::py_dumps(values, opts)});
  // Reads the row back, so the caller gets the same record shape as a later lookup.
  return {latest_recipe_snapshot(conn, job_id), true};
}

void snapshot_recipe_on_landing(core::App& app, const std::string& job_id) {
  // A std::exception ends as a warning here and does not reach the code that called the hook.
  try {
    auto [kept, created] = snapshot_job_recipe(app, job_id, "landed");
    if (created) {
      const Json file = kept["file"];
      log::info("Recipe kept for job " + job_id + ": " + util::get_text(kept, "source") + " (" +
                (file.is_string() ? last_component(file.get<std::string>()) : std::string()) + ")");
    }
  } catch (const std::exception& e) {
    log::warning("Recipe snapshot for job " + job_id + " failed: " + e.what());
  }
}

void install_recipe_landing_hook(core::App& app) {
  app.service<db::ArtifactLandingHook>()->set(
      [&app](const std::string& job_id) { snapshot_recipe_on_landing(app, job_id); });
}

}  // namespace tollmark::hmi
