#pragma once
// The scored name match: which waiting job a ripped file whose name carries no rip token belongs
// to, by comparing its normalised base name with the normalised names of the jobs sent in a window
// around the file's time. Used after the rip-token and expected-name look-ups found nothing.
//
// Stateless; the prepared rows are read once per watcher tick and shared read-only by every file
// of that tick. Safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

// How far before the ripped file's time a job may have been sent, and how far after.
constexpr double FALLBACK_MATCH_WINDOW_SECONDS = 21600;
constexpr double FALLBACK_MATCH_SKEW_SECONDS = 900;
// Most waiting jobs that the name match looks at (the newest by time stamp).
constexpr int FALLBACK_MATCH_ROWS = 500;

// One normalised name of a job and where it comes from: "job-filename", "output-path" or
// "split-output".
struct JobName {
  std::string norm;
  std::string role;
};

// A job that may still receive a ripped file, prepared for matching.
struct FallbackRow {
  std::string id;
  int64_t rowid = 0;
  std::string timestamp;
  std::string resolution;
  int64_t split_page_count = 1;  // 1 when stored as 0 or empty
  std::optional<double> ts;      // timestamp in epoch seconds
  bool tokenized = false;        // sent with a rip token
  std::vector<JobName> names;
};

struct FallbackRows {
  std::vector<FallbackRow> rows;
};

// Lower-cased, trimmed, "~N" ending cut, brackets and & + , ' " # ! @ % ^ removed, blanks and dots
// turned into underscores, underscore runs merged and trimmed.
std::string norm_filename(std::string_view s);
// A job's timestamp ("%Y-%m-%d %H:%M:%S", or ISO with "T" and optional fraction) as epoch seconds.
std::optional<double> job_timestamp_epoch(const Json& value);
// The job's names: file name, output path, then each split output (".pdf" dropped, normalised,
// empties and repeats of the same name and role left out).
std::vector<JobName> job_candidate_names(const Json& row);
// The jobs not yet parsed, not failed, not removed and not adopted, newest first (at most 500).
// Throws core::DbError.
FallbackRows fallback_rows(core::App& app);

struct NameMatch {
  std::optional<std::string> job_id;
  int64_t split_page_count = 1;
};
// The best waiting job for `base_name`. `isi_resolution` empty turns the resolution preference
// off; `isi_mtime` nullopt (or 0) centres the window on now. `rows` null: read now.
NameMatch find_matching_job(core::App& app, const std::string& base_name, const std::string& isi_resolution,
                            std::optional<double> isi_mtime, bool log_skips, const FallbackRows* rows);

}  // namespace tollmark::rip
