#pragma once
// What the ISI watcher hands on once a ripped file has settled and is whole: reading, matching,
// publishing and recording it. The watcher owns when a file is handled; these functions own what
// happens to it. All run on the watcher's thread; errors they throw are caught and logged by the
// watcher, per file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "rip/ripped/isi_lookup.hpp"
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

struct FallbackRows;  // rip/ripped/isi_match.hpp

// State shared by the handling of all files of one tick.
struct IsiTickContext {
  // Candidate rows of the scored name match, read at most once per tick (null until needed).
  std::shared_ptr<const FallbackRows> fallback_rows;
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

// Processes one settled, whole ripped file of the output folder. `looked`: what the watcher's look
// at it told (its length, time, volume and file number), passed on to every step after it instead
// of looking again; null: each step looks for itself.
IsiProcessResult process_isi(core::App& app, IsiTickContext& tick, const std::string& fname, const fs::path& fpath,
                             const platform::FileStatus* looked = nullptr);

// The scored name match of a base name among recent unparsed jobs (rows cached in `tick`).
struct ScoredMatch {
  std::string job_id;
  int64_t split_page_count = 1;
};
// `isi_mtime` 0: unknown. `log_skips`: log why each near job was not taken (off for retries).
std::optional<ScoredMatch> find_matching_job(core::App& app, IsiTickContext& tick, const std::string& base_name,
                                             const std::string& isi_resolution, double isi_mtime,
                                             bool log_skips = false);

// A ripped file for a job page that already has another one (renamed, duplicate or re-rip).
void handle_second_isi(core::App& app, const std::string& fname, const fs::path& fpath, const std::string& job_id,
                       int64_t page_num, const Json& isi);

// Moves (or copies) a matched ripped file into the part's printer folder. On failure `error` holds
// {code, message, source, folder}. `job`: the job's facts read already (else read here, once);
// `looked`: what a look at the source told (else it is looked at to choose a move or a copy).
struct PublishOutcome {
  std::optional<fs::path> published;
  bool moved = false;  // the source itself was renamed to `published`
  Json error = Json::object();
};
PublishOutcome publish_to_printer(core::App& app, const std::string& fname, const fs::path& fpath,
                                  const std::string& job_id, const Json& isi, bool move,
                                  const std::optional<JobFacts>& job = std::nullopt,
                                  const platform::FileStatus* looked = nullptr);
void record_hmi_copy_failure(core::App& app, const std::string& job_id, int64_t page_num, const Json& error);

// A ripped file matched to a job page: places it into the printer folder, records the copy (or its
// failure), the scan code, the ISI facts, the parsed artifact and its digest, settles a copy and
// asks for a report export. Holds the page's claim (rip/ripped/page_claims.hpp) throughout; a page whose
// current ripped file is elsewhere by then goes to handle_second_isi, and a page already copied
// from these bytes is not placed a second time. Database errors pass on.
struct MatchedIsi {
  std::string fname;
  fs::path fpath;
  std::string job_id;
  int64_t page_num = 1;
  int64_t split_page_count = 1;
  Json isi = Json::object();
  std::string export_reason = "isi-processed";
  std::optional<platform::FileStatus> looked = std::nullopt;  // the look that found it, passed on (see process_isi)
};
void handle_matched_isi(core::App& app, const MatchedIsi& m);

// How a ripped file leaves the output folder for `folder`: "rename" (local, same device),
// "copy-delete" (local, other device) or "copy" (network, same folder, or unreadable status).
// `looked`: what a look at `src` told already.
std::string isi_move_mode(platform::FileSystem& files, const std::string& src, const std::string& folder,
                          const platform::FileStatus* looked = nullptr);
// `job`: the job's facts read already (else its category is read here).
void generate_scan_code(core::App& app, const std::string& job_id, const fs::path& fpath, int64_t split_page_count,
                        const std::optional<JobFacts>& job = std::nullopt);
// After a copy into the printer folder: removes the source when the copy is verified (its digest
// equals `digest`, or the source's when empty) and repoints the page at the copy; true then.
// Reads the header and ink of `path`, the published copy of page `page_num` of the job, when that
// page was matched but never read (its ripped-file record still "found", as a stop in the middle of
// a publish leaves it). True when it was read.
bool parse_found_isi(core::App& app, const std::string& job_id, int64_t page_num, const fs::path& path);
// `looked`: what a look at `src` told already (the move mode is chosen from it).
bool settle_published_isi(core::App& app, const std::string& job_id, int64_t page_num, const fs::path& src,
                          const fs::path& dest, const std::string& digest = "", const platform::FileStatus* looked = nullptr);
// Points the job's isi_path and split_isi_paths entries that equal `old_path` at `new_path`.
void repoint_job_isi_paths(core::App& app, const std::string& job_id, const std::string& old_path,
                           const std::string& new_path);
// A ripped file that belongs to a job page but is not published: a re-rip ("rerip"; `in_place`
// when the RIP rewrote the job's own file) or a byte-identical copy ("duplicate").
struct UnassignedRerip {
  std::string job_id;
  int64_t page_num = 1;
  std::string kind = "rerip";
  bool in_place = false;
};
// Records a ripped file that no job claimed (or a re-rip or duplicate of a job page) on the
// Unassigned card.
void record_unassigned_isi(core::App& app, const fs::path& fpath, const Json& header,
                           const std::optional<UnassignedRerip>& rerip = std::nullopt);

// The source name to render a job's ripped file from: `fname` with the part before its rip token
// replaced by the job's own stem (from its prepared PDF, else its submitted name), when the token
// is the job's; otherwise `fname` unchanged. Reads the job (core::DbError passes on).
std::string job_template_source(core::App& app, const std::string& job_id, const std::string& fname);
// The same from the job's facts read already (nullopt: no such job).
std::string job_template_source(const std::optional<JobFacts>& job, const std::string& job_id, const std::string& fname);

}  // namespace tollmark::rip
