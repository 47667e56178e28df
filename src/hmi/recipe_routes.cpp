/*
 * Both handlers load the job, ask effective_recipe once for the recipe in force and use that one
 * result for every comparison and for the reply. The GET handler only reads: it sets the current
 * recipe against the latest snapshot and, for an artwork recipe, against the part's default. The
 * POST handler passes the recipe it has checked to snapshot_job_recipe, which decides whether a
 * row is stored. Paths stay whole while files are opened and are cut to bare names when the reply
 * is built.
 */
#include "hmi/recipe_routes.hpp"

#include "core/app.hpp"
#include "db/artifacts.hpp"
#include "hmi/recipe_location.hpp"
#include "hmi/recipe_reader.hpp"
#include "hmi/recipe_snapshots.hpp"
#include "isi/printer_models.hpp"
#include "parts/part_folder_answer.hpp"

namespace tollmark::hmi {

namespace {

// `key` is the recipe's name for a setting and `column` the job record's; `flag` marks a column
// whose stored value is turned into true or false.
struct ManualColumn {
  const char* key;
  const char* column;
  bool flag;
};
// The keys match RECIPE_FIELD_MAP, so a manual value can be set beside the recipe value of the
// same name. Recipe keys without a column here, such as print_r_speed, do not appear among the
// manual values.
constexpr ManualColumn MANUAL_COLUMNS[] = {
    {"clear_glass_cure", "glass_cure_mode", true}, {"primer_enable", "primer_enable", true},
    {"print_gap", "print_gap_mm", false},          {"artwork_y_offset", "artwork_y_offset_mm", false},
    {"pin1", "lamp_pin1_pct", false},              {"pin2", "lamp_pin2_pct", false},
    {"pin3", "lamp_pin3_pct", false},              {"pin3_extension", "pin3_offset_mm", false},
    {"final_cure_scale", "final_cure_scale", false}};

// The name of a recipe file, without the folders of this PC it stands in; null for no file.
Json file_name(const Json& path) {
  if (!path.is_string()) return nullptr;
  const std::string& text = path.get_ref<const std::string&>();
  // Either separator ends a folder, so D:\jobs\a.xml and /jobs/a.xml both give a.xml.
  const size_t cut = text.find_last_of("\\/");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// A recipe record (effective or kept) as a reply gives it: every key, each file by its name alone,
// never the folders of this PC it lies in.
Json told_recipe(const Json& recipe) {
  if (!recipe.is_object()) return nullptr;
  // Works on a copy: the caller may still need the full paths.
  Json told = recipe;
  for (const char* key : {"file", "isi", "artwork_file", "part_default_file"})
    if (told.contains(key)) told[key] = file_name(told[key]);
  return told;
}

Json job_or_404(core::App& app, const std::string& job_id) {
  auto job = db::db_get_job(app, job_id);
  if (!job) throw core::HttpError(404, "err_job_not_found", "job_not_found");
  return *job;
}

core::Response api_job_recipe(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const Json job = job_or_404(app, job_id);
  const Json current = effective_recipe(app, job);
  Json kept;
  {
    // The block closes the connection before the part's default recipe is read from disk below.
    auto conn = app.db.connect();
    kept = latest_recipe_snapshot(conn, job_id);
  }
  Json queue = nullptr;
  // `queue` stays null unless an artwork recipe is in force. Without a readable default def_values
  // is null, which equals only null, so `differs` is then true whenever the current recipe has
  // values.
  if (current["source"] == "artwork") {
    const Json path = current["part_default_file"];
    const auto def = path.is_string() ? read_hmi_recipe(app.files(), path.get<std::string>()) : std::nullopt;
    const Json def_values = def ? (*def)["values"] : Json(nullptr);
    queue = {{"source", def ? "part_default" : "none"},
             {"file", def ? file_name(path) : Json(nullptr)},
             {"values", def_values},
             {"differs", !recipe_values_equal(def_values, current["values"])}};
  }
  // Both sides must exist: a job without a snapshot, or a recipe without values, reports no
  // change.
  const bool changed = !kept.is_null() && !current["values"].is_null() &&
                       !recipe_values_equal(current["values"], kept["values"]);
  const std::optional<std::string> machine = isi::machine_model_key(app.settings.get_text("machine"));
  return core::Response::json({{"changed_since_kept", changed},
                              {"current", told_recipe(current)},
                              {"kept", told_recipe(kept)},
                              {"machine", machine.value_or("")},
                              {"manual", manual_recipe_values(job)},
                              {"queue", queue},
                              {"recorded_at", kept.is_null() ? Json(nullptr) : kept["recorded_at"]}});
}

core::Response api_job_recipe_keep(core::App& app, core::Request& req) {
  const std::string job_id = req.param("job_id");
  const Json job = job_or_404(app, job_id);
  const Json recipe = effective_recipe(app, job);
  if (recipe["source"] == "none") {
    // A recipe that could not be read (the part's folder not answering) is not "no recipe".
    if (util::truthy(util::get_or(recipe, "unread"))) return parts::part_folder_unreachable_reply(app, &req);
    throw core::HttpError(409, "err_no_recipe_file", "no_recipe");
  }
  // Handing over the recipe checked above avoids a second read that could find other values. When
  // `created` is false, `kept` is the earlier snapshot with equal values.
  const auto [kept, created] = snapshot_job_recipe(app, job_id, "keep", recipe);
  return core::Response::json({{"created", created}, {"kept", told_recipe(kept)}, {"ok", true}});
}

}  // namespace

Json manual_recipe_values(const Json& job) {
  Json out = Json::object();
  for (const auto& m : MANUAL_COLUMNS) {
    const Json v = util::get_or(job, m.column);
    // Only null counts as unset; a print gap stored as 0 is still reported.
    if (v.is_null()) continue;
    out[m.key] = m.flag ? Json(util::truthy(v)) : v;
  }
  return out.empty() ? Json(nullptr) : out;
}

// The handlers hold a reference to `app`, which must outlive them.
void register_recipe_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["api_job_recipe"] = [&app](core::Request& req) { return api_job_recipe(app, req); };
  handlers["api_job_recipe_keep"] = [&app](core::Request& req) { return api_job_recipe_keep(app, req); };
}

}  // namespace tollmark::hmi
