#pragma once
// Artwork families and version ranks: the rules that tie the versions and copies of one artwork
// together by file name ("Mug_v3 (2).pdf" and "Mug copy.pdf" are both of family "mug"), and the
// identity that tells two versions of one family apart.
//
// Pure functions of a name or a job record; the patterns are compiled once. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::parts {

constexpr int64_t VERSION_RANK_VX = 1000000;          // rank of a "vX" mark
constexpr int64_t VERSION_RANK_COPY_FINAL = 1000001;  // rank of a trailing "copy" or "final"

// The family key: the lower-cased stem with version and copy marks peeled off the end until
// nothing changes; may be empty. Never throws.
std::string artwork_family_key(std::string_view filename);

// The version a name claims by its last mark; 0 when it carries none. Never throws.
int64_t version_rank(std::string_view filename);

// The family key in the name's own letter case ("Mug_v3.pdf" -> "Mug"); may be empty.
std::string family_display_name(std::string_view filename);

// The display name of a family from its versions (each with `filename`): that of the lowest-ranked
// version's name, the first among equals; "" for none.
std::string family_name_for_versions(const Json& versions);

// A job's `timestamp` as a sort key: the time in zero-padded "%Y-%m-%d %H:%M:%S" form, or "" (before
// every time) when it is not such a time.
std::string job_timestamp_sort_key(const Json& job);
// The same for a timestamp's text.
std::string timestamp_sort_key(const std::string& timestamp);

// The number of ripped files of a job: its non-empty split-page paths, else 1 with an isi_path.
int64_t job_isi_count(const Json& job);

// "sha:<digest>" when the job's source_path lies in the file library, else "path:" and the
// lower-cased base name of original_path when set, else "name:" and that of filename.
std::string job_version_identity(core::App& app, const Json& job);
// The same from the job's texts ("" for a missing one) and the file library's root folder.
std::string version_identity(const std::filesystem::path& library_root, const std::string& source_path,
                             const std::string& original_path, const std::string& filename);

}  // namespace tollmark::parts
