#pragma once
// Linking a print the HMI logged to the job whose ripped file it printed: the job whose copy in
// its part's printer folder (or whose adopted file there) bears the printed name, copied no later
// than the print started (in the order the import saw copies and prints, copy_order.hpp). When
// the name lies in several parts' folders, the part loaded on the printer decides, and only while
// the print is live (linked within PRINT_LOG_LIVE_S of its start).
// Live prints also keep the recipe in use. Called under the print-log import's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "hmi/print_assembly.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

inline constexpr double PRINT_LOG_LIVE_S = 180.0;

// What the import knows of when a print started besides its logged start, which the PC's clock
// may have moved: `run`, the number of the import run that first read the print's entry (0 when
// not known; see copy_order.hpp), and the most the start can lie before now by the steady clock
// (the time since the previous run read the log), when known.
struct PrintReading {
  int64_t run = 0;
  std::optional<double> started_within_s;
};

// (job id, part) of the printed job, or (nullopt, nullopt). `print_run` as PrintReading::run.
// Throws core::DbError.
std::pair<std::optional<std::string>, std::optional<std::string>> match_print_job(core::App& app,
                                                                                  const std::string& isi_name,
                                                                                  const std::string& start_utc,
                                                                                  bool live = false, int64_t print_run = 0);

// Writes job_id, part, hmi_part and recipe_snapshot_id of a newly stored print. `now_epoch` is the
// import run's time. The print is live when the steady clock says it started within
// PRINT_LOG_LIVE_S, or else its logged start does. Returns false when matching failed with an
// error (the print stays unlinked and should be tried again); a failure of the final update is
// thrown.
bool link_print(core::App& app, const PrintRecord& p, double now_epoch, const PrintReading& reading = {});

// Retakes the recipe snapshot of a linked print that turned out to come from the HMI's queue.
void relink_queued_print(core::App& app, const PrintRecord& p, const std::string& job_id);

// The "printed" snapshot (the part default recipe when `queued`); the id of the job's newest
// job_recipes row, or nullopt.
std::optional<int64_t> keep_recipe_in_use(core::App& app, const std::string& job_id, bool queued);

// The part loaded on the printer, from the HMI's settings file (LastPartSize); "" when unknown.
std::string current_part_name(core::App& app);

// UTC "%Y-%m-%dT%H:%M:%S[.ffffff]Z" as epoch seconds (fraction dropped), or nullopt.
std::optional<double> utc_text_epoch(const std::string& text);

}  // namespace tollmark::hmi
