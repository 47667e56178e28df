/*
 * Puts virtual presets back on a seed folder in two passes. The first lists the RIP folder and
 * maps each resolution to a seed path; the second walks the preset records and looks up those that
 * drifted. Both passes use the same name test, so a seed means the same on disk and in a record.
 * Changes are made only in the passed document.
 */
#include "app/preset_repair.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "rip/presets/preset_names.hpp"
#include "rip/presets/preset_records.hpp"
#include "util/log.hpp"

namespace tollmark::app {
namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string last_component(const std::string& path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Absent and null both read as empty, but a number or an object throws, which ends the whole
// repair.
std::string text_field(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("preset field '") + key + "' is not text");
  return it->get<std::string>();
}

// A field for the log line: text as it is, anything else as JSON.
std::string shown_field(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

bool is_seed_folder_name(std::string_view name) {
  // "seed1x1" is the shortest match; the loop below needs at least four characters to index.
  if (name.size() < 7) return false;
  for (size_t i = 0; i < 4; ++i) {
    if ((name[i] | 0x20) != "seed"[i]) return false;
  }
  std::string_view rest = name.substr(4);
  // "Seed624x600" splits into 624 and 600. A second x stays in the right half and fails the digit
  // test there.
  auto x = rest.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  return all_digits(rest.substr(0, x)) && all_digits(rest.substr(x + 1));
}

int repair_virtual_preset_folders(platform::FileSystem& files, Json& cfg) {
  const std::string root = util::get_text(cfg, "onyx_root");
  if (root.empty()) return 0;
  const fs::path local_root = platform::local_path(root);
  if (!platform::is_folder(files, local_root)) return 0;

  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = files.list_folder(local_root, entries)) throw fs::filesystem_error("list", local_root, ec);
  std::vector<std::string> names;
  for (auto& entry : entries) names.push_back(std::move(entry.name));
  // When two folders give the same resolution, the later name overwrites the earlier, so sorting
  // keeps the winner independent of the listing order.
  std::sort(names.begin(), names.end());

  std::map<std::string, std::string> seed_by_res;
  for (const auto& name : names) {
    if (!is_seed_folder_name(name)) continue;
    std::string seed_path = rip::normalize_preset_path(root + "/" + name);
    fs::path local_seed = platform::local_path(seed_path);
    if (!platform::is_folder(files, local_seed)) continue;
    const fs::path info = local_seed / "Info";
    // The resolution configured in Info wins; the folder's name is only the fallback.
    std::string res = platform::is_folder(files, info) ? rip::resolve_resolution_from_config(files, info) : std::string();
    if (res.empty()) res = rip::detect_resolution(name);
    // No empty key enters the map, so a preset without a resolution finds no seed below and is
    // left alone.
    if (res.empty()) continue;
    seed_by_res[res] = seed_path;
  }

  int repaired = 0;
  auto presets = cfg.find("presets");
  if (presets == cfg.end() || !presets->is_array()) return 0;
  for (auto& p : *presets) {
    if (!p.is_object() || !util::truthy(util::get_or(p, "virtual"))) continue;
    const std::string folder = text_field(p, "folder");
    const std::string base = folder.empty() ? std::string() : last_component(folder);
    if (is_seed_folder_name(base)) {
      if (!util::truthy(util::get_or(p, "seed_folder"))) p["seed_folder"] = base;
      continue;
    }
    const std::string res = text_field(p, "resolution");
    auto seed = seed_by_res.find(res);
    if (seed == seed_by_res.end()) continue;
    // Name and category go through shown_field because a value that is not text should not stop
    // the repair just for the log line.
    log::warning("Repairing virtual preset '" + shown_field(p, "name") + "' (category=" + shown_field(p, "category") +
                 ", res=" + res + "): folder was '" + folder + "' (non-seed), restoring to seed '" + seed->second + "'");
    p["folder"] = seed->second;
    p["seed_folder"] = last_component(seed->second);
    ++repaired;
  }
  return repaired;
}

}  // namespace tollmark::app
