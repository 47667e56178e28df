#pragma once
// What the ISI watcher hands on once a ripped file has settled and is whole: reading, matching,
// publishing and recording it. The watcher owns when a file is handled; these functions own what
// happens to it. All run on the watcher's thread; errors they throw are caught and logged by the
// watcher, per file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

namespace fs = std::filesystem;

// A ripped file that matched no job yet, tried again once per tick.
struct IsiRetryEntry {
  fs::path fpath;
  int attempts = 0;              // retries made
  Json parsed_isi = Json::object();  // the header record read on the first attempt
  double isi_mtime = 0;          // modification time and size when it was queued
  uint64_t size = 0;
};

// State shared by the handling of all files of one tick.
struct IsiTickContext {
  // Candidate rows of the scored name match, read at most once per tick (nullopt until needed).
  std::optional<Json> fallback_rows;
};

enum class IsiProcessOutcome {
  Handled,           // matched and recorded (or handed to the Unassigned card): done with it
  HeaderUnreadable,  // could not read the header: forget its signature, look again next tick
  Unmatched,         // no job yet: queue `retry`
};

struct IsiProcessResult {
  IsiProcessOutcome outcome = IsiProcessOutcome::Handled;
  std::optional<IsiRetryEntry> retry;  // with Unmatched
};

// Processes one settled, whole ripped file of the output folder.
IsiProcessResult process_isi(core::App& app, IsiTickContext& tick, const std::string& fname, const fs::path& fpath);

// The scored name match of a base name among recent unparsed jobs (rows cached in `tick`).
struct ScoredMatch {
  std::string job_id;
  int64_t split_page_count = 1;
};
std::optional<ScoredMatch> find_matching_job(core::App& app, IsiTickContext& tick, const std::string& base_name,
                                             const std::string& isi_resolution, double isi_mtime);

// A ripped file for a job page that already has another one (renamed, duplicate or re-rip).
void handle_second_isi(core::App& app, const std::string& fname, const fs::path& fpath, const std::string& job_id,
                       int64_t page_num, const Json& isi);

// Moves (or copies) a matched ripped file into the part's printer folder. On failure `error` holds
// {code, message, source, folder}.
struct PublishOutcome {
  std::optional<fs::path> published;
  Json error = Json::object();
};
PublishOutcome publish_to_printer(core::App& app, const std::string& fname, const fs::path& fpath,
                                  const std::string& job_id, const Json& isi, bool move);
void record_hmi_copy_failure(core::App& app, const std::string& job_id, int64_t page_num, const Json& error);
void generate_scan_code(core::App& app, const std::string& job_id, const fs::path& fpath, int64_t split_page_count);
// After a copy into the printer folder: removes the source when the copy is verified.
void settle_published_isi(core::App& app, const std::string& job_id, int64_t page_num, const fs::path& src,
                          const fs::path& dest, const std::string& digest);
// Records a ripped file that no job claimed on the Unassigned card.
void record_unassigned_isi(core::App& app, const fs::path& fpath, const Json& header);

}  // namespace tollmark::rip
