#pragma once
// Job statistics over the jobs table: counts, ink totals per channel, parts and resolutions.
// Adopted rows never count; removed and failed jobs do, except that a failed job is counted as
// failed and not as unchanged. Safe from any thread (own connection).
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

// {total_jobs, jobs_today, total_ink_ml, ink_by_channel, by_category, last_by_category,
// by_resolution, optimized_count, clean_count, failed_count, printer_folder_count}: clean_count is the
// jobs sent without a width change (failed ones left out), failed_count the jobs whose send failed,
// printer_folder_count the jobs with a ripped file copied into a printer folder. Throws DbError.
Json db_get_stats(core::App& app);

// Rounds to 3 decimals like Python's round(x, 3) (exact halves to even); 0 and null give integer 0.
Json round3_or_zero(const Json& value);

}  // namespace tollmark::db
