#pragma once
// The update staging folder (_update in the program folder): partial downloads, staged installers
// and the restart marker left by an update restart.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tollmark::setup {

constexpr double RESTART_MARKER_MAX_AGE_S = 180.0;
// A marker stamped this far ahead of the clock still counts (a clock set a little back since);
// one further ahead was written before a larger change of the clock, and counts as none.
constexpr double RESTART_MARKER_CLOCK_SLACK_S = 60.0;
constexpr const char* RESTART_MARKER_NAME = "restart-pending";
constexpr const char* UPDATE_STAGING_DIR = "_update";

// A version as (numbers, tag): "v2.0.7-beta1" -> ({2,0,7}, "beta1"); no tag -> "zzz", so an untagged
// version ranks above the same version with a tag. nullopt when a part is not a whole number.
using ParsedVersion = std::pair<std::vector<long>, std::string>;
std::optional<ParsedVersion> parse_version(const std::string& text);

}  // namespace tollmark::setup
