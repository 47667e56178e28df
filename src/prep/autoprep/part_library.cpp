/*
 * Builds the parts list by walking the folders under the parts root: each visible folder is looked
 * at, its part file is found, opened as a test and parsed, and the measurements become one rounded
 * JSON entry. A folder that fails one of these steps is passed over and the walk goes on. Failures
 * to look, list or open are logged and reported through `unreadable`; a folder without a part
 * file, or one whose file does not parse to an object, is left out silently. The route wraps the
 * list together with the resolved root.
 */
#include "prep/autoprep/part_library.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "net/folder_check.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "prep/parts_root.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "util/text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

// Prints with a fixed number of decimals and parses the text back, which avoids the error of
// multiplying and dividing by a power of ten. 2.675 is stored slightly below its written value, so
// two places give 2.67. If the text does not fit the buffer, the value comes back unrounded.
double round_decimals(double v, int places) {
  if (!std::isfinite(v)) return v;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
  double out = v;
  if (r.ec == std::errc()) std::from_chars(buf, r.ptr, out);
  return out;
}

namespace {

struct ScanError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Expects a parsed part whose four measurements are numbers. The circumference is in inches and
// becomes the artwork's width: 10 in gives width_mm 254 and width_in 10.
Json part_entry(const std::string& name, const Json& part) {
  const double length = part["length_mm"].get<double>();
  const double circumference = part["circumference_in"].get<double>();
  Json e = Json::object();
  e["name"] = name;
  e["media"] = part["part_number"];
  e["length_mm"] = round_decimals(length, 2);
  e["max_diameter_mm"] = round_decimals(part["max_diameter_mm"].get<double>(), 2);
  e["width_mm"] = round_decimals(circumference * 25.4, 2);
  e["height_mm"] = round_decimals(length, 2);
  e["width_in"] = round_decimals(circumference, 3);
  e["height_in"] = round_decimals(part["height_in"].get<double>(), 3);
  return e;
}

}  // namespace

Json autoprep_scan_parts(platform::FileSystem& files, const fs::path& root, Json* unreadable) {
  Json parts = Json::array();
  const auto told = [&](const fs::path& folder, const std::string& file, const std::error_code& ec) {
    spdlog::warn("autoprep parts scan: {} cannot be read: {}", (file.empty() ? folder : folder / file).string(), ec.message());
    if (unreadable) unreadable->push_back(Json{{"name", folder.filename().string()}, {"file", file}, {"reason", ec.message()}});
  };
  try {
    std::vector<platform::FolderEntry> listed;
    if (const std::error_code ec = files.list_folder(root, listed)) throw ScanError(ec.message() + ": " + root.string());
    std::vector<fs::path> entries;
    entries.reserve(listed.size());
    for (const auto& e : listed) entries.push_back(root / e.name);
    // Names that differ only in case compare equal and keep the order of the folder listing.
    std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
      return util::to_lower(a.filename().string()) < util::to_lower(b.filename().string());
    });
    for (const auto& entry : entries) {
      if (rip::is_hidden_entry(entry)) continue;
      platform::FileStatus st;
      if (const std::error_code look = files.status(entry, st)) {
        // An entry that disappeared between listing and looking is no fault worth reporting, so it
        // is skipped without a word.
        if (!platform::names_nothing(look)) told(entry, "", look);
        continue;
      }
      if (st.kind != platform::FileKind::folder) continue;
      std::error_code list_ec;
      auto file = net::find_part_file(files, entry, list_ec);
      if (list_ec) {
        told(entry, "", list_ec);
        continue;
      }
      if (!file) continue;
      // A part file that is there but cannot be opened is named, not taken for none.
      std::unique_ptr<platform::ReadableFile> probe;
      if (const std::error_code ec = files.open_for_reading(*file, probe)) {
        told(entry, file->filename().string(), ec);
        continue;
      }
      // The probe only proves that the file opens; it is let go before the parser is given the
      // same path.
      probe.reset();
      // Only the chosen file counts: an unreadable preferred file hides the folder.
      Json part = net::parse_ksj(files, file->string());
      if (!part.is_object()) continue;
      // The list carries sizes as JSON numbers: a part measured "inf" or "nan" cannot be shown.
      if (!std::isfinite(part["length_mm"].get<double>()) || !std::isfinite(part["max_diameter_mm"].get<double>()))
        continue;
      parts.push_back(part_entry(entry.filename().string(), part));
    }
  } catch (const std::exception& e) {
    // `parts` lives outside the try block, so entries gathered before the exception are still
    // returned.
    spdlog::warn("autoprep parts scan failed: {}", e.what());
  }
  return parts;
}

core::Response autoprep_parts(core::App& app, core::Request&) {
  Json reply = Json::object();
  const auto root = autoprep_resolve_parts_root(app);
  reply["parts_root"] = root ? Json(*root) : Json(nullptr);
  Json unreadable = Json::array();
  reply["parts"] = root ? autoprep_scan_parts(app.files(), platform::local_path(*root), &unreadable) : Json::array();
  reply["unreadable"] = std::move(unreadable);
  return core::Response::json(reply);
}

}  // namespace tollmark::prep
