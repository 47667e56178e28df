#pragma once
// The order in which copies and adopted files reached the printer folders, as the print-log import
// saw it: before each run reads the event log, every copy not seen yet is noted, and the run that
// stores its entries gives those notes its number. A copy noted by a run before the one that first
// read a print's entry was there before that print started, whatever the PC's clock did meanwhile
// (set back, set forward, an hour repeated or skipped); the copies' own local stamps decide only
// between copies and prints that fall between two reads. Called under the print-log import's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tollmark::core {
class App;
class Connection;
}  // namespace tollmark::core

namespace tollmark::hmi {

inline constexpr const char* COPIES_SEEN_TABLE = "hmi_copies_seen";
// db_meta: the number of the last import run that stored what it read.
inline constexpr const char* PRINT_LOG_RUN = "print_log_run";

// The key of a copy's note: "a:" and the artifact id, or "j:" and the id of an adopted job.
std::string copy_key_sql(const char* artifact_or_job_id_column, bool adopted);

// The keys of every copy a print may be linked to now (printer copies made, adopted jobs still
// listed), as a query of one column: a note of a key it does not give is of a copy gone.
std::string live_copy_keys_sql();

// Notes the copies and adopted files not noted yet (their run 0 until a run stores). Own
// transaction. Throws core::DbError.
void note_new_copies(core::App& app);

// In the transaction that stores a run: the run's number (one more than the last run's), given to
// the copies noted for it.
int64_t number_run(core::Connection& conn);

// The last run's number, for a run that stores nothing.
int64_t last_run_number(core::Connection& conn);

// Whether copies noted since the last numbered run wait for a number.
bool copies_unnumbered(core::Connection& conn);

// Every moment (epoch seconds) whose local time reads `text` ("%Y-%m-%d %H:%M:%S"): one as a
// rule, two in the hour repeated when summer time ends, and in an hour skipped when it begins the
// moment the system's calendar makes of it. Empty when the text is no time. Ascending.
std::vector<double> local_moments(const std::string& text);

// The moment of a local stamp against `limit`: the latest reading not after it, else the
// earliest; nullopt when the text is no time.
std::optional<double> local_moment_before(const std::string& text, std::optional<double> limit);

}  // namespace tollmark::hmi
