#pragma once
// GET /api/jobs/<job_id>/recipe (the recipe the HMI applies now, the kept snapshot, the part
// default a queue print would use, the job's manual settings, the printer model) and
// POST /api/jobs/<job_id>/recipe/keep (snapshot the current recipe).
#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

// The job's manual print settings under recipe keys; null when all are unset.
Json manual_recipe_values(const Json& job);

void register_recipe_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::hmi
