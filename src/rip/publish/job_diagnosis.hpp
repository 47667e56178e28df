#pragma once
// Why a job shows no ripped file, or its ripped file has not reached the printer folder: the
// job's hot-folder files, whether the RIP runs, its pipeline summary, ripped files that matched no
// job, and hints in the reader's language. Request threads; writes nothing of its own.
#include <optional>
#include <string>

#include "rip/presets/preset_names.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

// nullopt when there is no such job. The hints are in the language `lang`, their counts by its plural rules.
std::optional<Json> diagnose_job(core::App& app, const std::string& job_id, const std::string& lang);

}  // namespace tollmark::rip
