#pragma once
// Artwork families and version ranks: the rules that tie the versions and copies of one artwork
// together by file name ("Mug_v3 (2).pdf" and "Mug copy.pdf" are both of family "mug"), and the
// identity that tells two versions of one family apart.
//
// Pure functions of a name or a job record; the patterns are compiled once. Safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

constexpr int64_t VERSION_RANK_VX = 1000000;          // rank of a "vX" mark
constexpr int64_t VERSION_RANK_COPY_FINAL = 1000001;  // rank of a trailing "copy" or "final"

// The family key: the lower-cased stem with version and copy marks peeled off the end until
// nothing changes; may be empty. Never throws.
std::string artwork_family_key(std::string_view filename);

// The version a name claims by its last mark; 0 when it carries none. Never throws.
int64_t version_rank(std::string_view filename);

// "sha:<digest>" when the job's source_path lies in the file library, else "path:" and the
// lower-cased base name of original_path when set, else "name:" and that of filename.
std::string job_version_identity(core::App& app, const Json& job);

}  // namespace tollmark::jobs
