#pragma once
// The designer's parts catalogue: the printer's parts (each visible sub-folder of the part library,
// with the sizes read from its part file) and the operator's templates (parts that exist only in the
// designer). The sizes the operator confirmed for a printer part are kept in `parts.json`, the
// templates in `templates.json`, both in the designer's data folder: one JSON object each, a map
// from part id to record, written with two-blank indentation, sorted keys, non-ASCII escaped and
// CR LF line breaks, through the atomic writer (temporary "<name>.tmp" beside the target, synced,
// renamed over it), so a failed write leaves the former file as it was.
//
// Thread rule: the functions here take no lock. The parts routes hold the App's PartsLock from the
// load of a file to the save of the changed map; reading folders, part files and settings needs none.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

// The three sizes of a part, in millimetres, in the order they are checked.
inline constexpr const char* DESIGNER_SIZE_FIELDS[] = {"max_diameter_mm", "total_height_mm", "print_height_mm"};
inline constexpr double DESIGNER_SIZE_MAX_MM = 2000.0;         // largest size accepted, mm
inline constexpr const char* DESIGNER_UNITS[] = {"in", "mm"};  // units the editor shows sizes in
inline constexpr const char* DESIGNER_MATERIALS[] = {"clear", "white", "steel", "black"};
inline constexpr size_t DESIGNER_SHAPE_MAX = 1048576;          // most characters of a shape's JSON text
inline constexpr size_t DESIGNER_TEMPLATE_NAME_MAX = 80;       // most code points of a template name
inline constexpr const char* PARTS_FILE = "parts.json";
inline constexpr const char* TEMPLATES_FILE = "templates.json";

// The one lock of the two catalogue files (an App service; not re-entrant).
class PartsLock {
 public:
  explicit PartsLock(core::App&) {}
  std::mutex mu;
};

// True for a template id: "tpl:" and 12 lower-case hex digits.
bool is_template_id(std::string_view id);
// A new template id: "tpl:" and the first 12 hex digits of a random UUID.
std::string new_template_id();
// Now in UTC as "%Y-%m-%dT%H:%M:%SZ".
std::string designer_now_iso();

// The map held by a catalogue file; an empty map when it is missing, not UTF-8, not JSON (a
// byte-order mark included) or holds anything but an object. Throws fs::filesystem_error when it
// is there but cannot be read.
Json load_catalogue_file(platform::FileSystem& files, const fs::path& path);
// Replaces the file by `data` (creating the folder first); throws fs::filesystem_error on failure.
void save_catalogue_file(platform::FileSystem& files, const fs::path& path, const Json& data);
// The file's text as written.
std::string catalogue_text(const Json& data);

// A printer part: its folder as the settings write it (for comparing with printer folders) and as
// a path here.
struct PartFolder {
  std::string name;
  std::string text;
  fs::path local;
};
// The visible sub-folders of the part library, sorted by their lower-case names (equal ones in
// listing order); empty when no part library exists or it cannot be listed.
std::vector<PartFolder> designer_part_dirs(core::App& app);
// The part of that exact (case-sensitive) name, or nullopt.
std::optional<PartFolder> find_part_dir(core::App& app, const std::string& name);

// The facts of a part folder's part file ({part_number, length_mm, max_diameter_mm, height_in,
// circumference_in, ...}) read through `files`, or null when there is none, it is unreadable or a
// size is not above 0.
Json designer_ksj_info(platform::FileSystem& files, const fs::path& part_dir);
// {length_mm, max_diameter_mm} rounded to 2 decimals; null for null facts.
Json designer_ksj_snapshot(const Json& info);

// The entry of a printer part for the editor, `confirmed` being the map of parts.json.
Json designer_part_entry(core::App& app, const PartFolder& part, const Json& confirmed);
// The entry of a template. Throws std::runtime_error when the record lacks name, a size or
// updated_at (the routes always write them).
Json designer_template_entry(core::App& app, const std::string& id, const Json& record);

// A size in millimetres: a number (not a boolean) above 0 and at most DESIGNER_SIZE_MAX_MM, rounded
// to two decimals (ties to even on the exact value); nullopt otherwise.
std::optional<double> designer_size(const Json& value);

// The part fields of a request body, or the refused field and its code ("invalid" or
// "path_refused"). `body` is null when the request carried no JSON.
struct PartBodyRefusal {
  std::string field;
  std::string code;
};
std::variant<Json, PartBodyRefusal> designer_part_body(const Json& body, bool is_template);

}  // namespace tollmark::designer
