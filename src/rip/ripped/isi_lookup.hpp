#pragma once
// Which ripped file a job page has, which job page owns a ripped file, the job a rip token in a
// ripped file's name belongs to, and the content digests of pages' ripped files.
//
// Safe from any thread; each call opens and closes its own connection, and database failures are
// thrown (core::DbError) after the connection is closed. Page numbers 0 or absent count as page 1.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::rip {

namespace fs = std::filesystem;

// What the handling of a ripped file needs of its job, read in one go: where it is published
// (category, preset), how its copy is named (rip token, prepared and submitted names), and its own
// ripped-file record (for a page without an artifact of its own).
struct JobFacts {
  std::string category, preset_name, rip_token, output_path, filename, isi_path;
  bool isi_parsed = false;
  int64_t split_page_count = 1;
};
// nullopt when there is no such job.
std::optional<JobFacts> read_job_facts(core::App& app, const std::string& job_id);

// The path of the page's current ripped file: its newest parsed "isi" artifact, or for page 1 of a
// single-page parsed job the job's isi_path; else "". `job`: the job's facts read already.
std::string job_page_isi(core::App& app, const std::string& job_id, int64_t page_num);
std::string job_page_isi(core::App& app, const std::string& job_id, int64_t page_num, const std::optional<JobFacts>& job);

// True when the page already has a current ripped file at another path than `fpath`.
bool is_onyx_rerip(core::App& app, const std::string& job_id, int64_t page_num, const std::string& fpath);
bool is_onyx_rerip(core::App& app, const std::string& job_id, int64_t page_num, const std::string& fpath,
                   const std::optional<JobFacts>& job);

// The job page (not adopted, not removed) whose parsed ripped file is `fpath`.
struct JobPage {
  std::string job_id;
  int64_t page_num = 1;
};
std::optional<JobPage> page_owning_isi(core::App& app, const std::string& fpath);

// SHA-256 of the file's bytes, read through `files` (the App's), as 64 lower-case hex digits; ""
// when it cannot be read.
std::string isi_sha256(platform::FileSystem& files, const fs::path& path);

// Stores the digest ("" for none) on the page's "isi" artifact rows.
void set_page_isi_hash(core::App& app, const std::string& job_id, int64_t page_num, const std::string& digest);

// The stored digest of the page's ripped file; else computed (not stored) from its current ripped
// file or its printer copy; else "".
std::string page_isi_hash(core::App& app, const std::string& job_id, int64_t page_num);

// The live job (not failed, not removed) whose rip_token is the last rip token of `base_name`
// (compared without case). Logs "ISIWatcher: token match ..." on a match.
struct TokenMatch {
  std::optional<std::string> job_id;
  int64_t split_page_count = 1;
};
TokenMatch match_by_rip_token(core::App& app, const std::string& base_name);

}  // namespace tollmark::rip
