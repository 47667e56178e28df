#pragma once
// The end-user agreement (EULA.txt) and the notices of outside software (THIRD-PARTY-NOTICES) that
// ship beside the program: finding them, reading the agreement's version, deciding when an earlier
// acceptance must be renewed, and reading the notices into component records. Files are read anew
// on every call. Safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::setup {

// The first existing file `name` (may hold a relative sub-folder) in the program folder, the
// resource folder, then the unpack folder of a packaged build; empty text when there is none.
std::string resolve_bundled_file(const core::App& app, const std::string& name);

// (version, whole text) of an agreement file; both empty when it cannot be read.
std::pair<std::string, std::string> parse_eula(platform::FileSystem& files, const std::filesystem::path& path);
std::pair<std::string, std::string> parse_eula_text(const std::string& text);

// The current agreement's version; empty when there is none or it has no version line.
std::string bundled_eula_version(const core::App& app);

// Major number of a version text ("2.1" -> 2, "Version 3" -> 3, "12b" -> 12), or nullopt.
std::optional<long long> eula_major(std::string_view version);
// True when both versions have a major number and the accepted one's is lower.
bool eula_needs_accept(std::string_view accepted, std::string_view bundled);
// eula_needs_accept of the setting `eula_accepted_version` and the current agreement.
bool eula_gate_needed(const core::App& app);

struct NoticeComponent {
  std::string name, version, license, url, text;
};
Json to_json(const NoticeComponent& c);

// A line of at least 20 "=" once trimmed, and nothing else.
bool is_notice_rule(std::string_view line);
// Components of a notices file in file order; empty when it cannot be read.
std::vector<NoticeComponent> parse_third_party_notices(platform::FileSystem& files,
                                                        const std::filesystem::path& path);
std::vector<NoticeComponent> parse_third_party_notices_text(const std::string& text);

// Trims white space in the wide sense (ASCII blanks and controls 1C-1F, NEL, no-break space and the
// other Unicode space characters) from both ends of a UTF-8 text.
std::string trim_unicode(std::string_view s);
// Splits at LF (after CR LF and CR became LF), VT, FF, 1C-1E, NEL and the line and paragraph separators.
std::vector<std::string> split_text_lines(const std::string& text);

}  // namespace tollmark::setup
