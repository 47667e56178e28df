#pragma once
// Snapshots of a job's recipe values in job_recipes: taken when the job's first page lands in the
// printer folder ("landed"), when the operator keeps it ("keep") and when a live print is linked
// ("printed"); stored only when the values differ from the job's latest snapshot. Rows are only
// ever inserted. Each call uses its own connection; safe from any thread. Throws core::DbError.
//
// A snapshot record: {recorded_at, reason, source, file (null when empty), values}.
#include <optional>
#include <string>
#include <utility>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
class Connection;
}

namespace tollmark::hmi {

// Two recipe values mappings (null for absent) compared key by key over the union of their keys;
// numbers by value, a missing key equal to null.
bool recipe_values_equal(const Json& a, const Json& b);

// The job's latest snapshot record, or null.
Json latest_recipe_snapshot(core::Connection& conn, const std::string& job_id);

// (latest snapshot after the call or null, whether this call stored one). `recipe` (an effective
// recipe record) replaces the job's own when given.
std::pair<Json, bool> snapshot_job_recipe(core::App& app, const std::string& job_id, const std::string& reason,
                                          const Json& recipe = nullptr);

// The landing hook: the "landed" snapshot, logged; never throws.
void snapshot_recipe_on_landing(core::App& app, const std::string& job_id);

// Sets the database layer's landing hook to take that snapshot.
void install_recipe_landing_hook(core::App& app);

}  // namespace tollmark::hmi
