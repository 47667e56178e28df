#pragma once
// The resolution a job's ripped file was written at, where it is not the job's own: the RIP wrote
// the file for another print mode than the preset's folder name says. The printer prints the file
// as it is, and its ink figure counts that file's drops.
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::jobs {

// The ripped file's resolution as "WxH" (rounded as the header's own resolution key is) when the
// file's header was read (`isi_parsed` 1) and gives another resolution than the job's
// `resolution`; nullopt otherwise.
std::optional<std::string> other_ripped_resolution(const Json& job);

// {"job": the job's resolution, "file": the file's} for such a job, else null.
Json resolution_mismatch(const Json& job);

}  // namespace tollmark::jobs
