#pragma once
// Which live job expects a ripped file of a given name. A live job is one whose status is not
// "failed" and whose removed_at is null or empty. Names are matched by expected base: a name
// ending in ".isi" (any case) is reduced once (extension and "-N" copy suffix cut); any other text
// is taken as a base already, so a base that holds a dot still matches.
// Safe from any thread; each call opens and closes its own connection. Throws core::DbError.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::db {

constexpr int EXPECTED_ISI_CANDIDATES_MAX = 20;  // newest candidates looked at for a new file

// The key a ripped file's name or base is matched by.
std::string expected_isi_key(const std::string& base_name);

struct ExpectedIsiMatch {
  std::optional<std::string> job_id;  // nullopt: no job expects the name
  int64_t split_page_count = 1;       // 1 when stored as 0 or null
  std::optional<int64_t> page_num;    // nullopt with no match; 1 when stored as 0 or null
};

// Among the 20 newest "isi" artifacts of live jobs expecting the name, the first whose job has the
// given resolution, else the newest.
ExpectedIsiMatch db_find_job_by_expected_isi(core::App& app, const std::string& base_name,
                                             const std::string& isi_resolution = "");

// At start: whether a ripped file already in the output folder is still awaited by a live job
// (of the file's resolution when its header can be read). False when the path is already recorded
// on a candidate job, or every candidate is "parsed" or "copied".
bool db_should_rescue_startup_isi(core::App& app, const std::string& base_name, const std::filesystem::path& fpath);

}  // namespace tollmark::db
