#pragma once
// The folders the operator has configured and the folder features work on: the RIP's presets
// folder, its ISI output folder, the scan-code folder and one printer folder per part. Built
// afresh from the settings on every call; nothing is checked on disk. Safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net {

using tollmark::Json;

struct ConfiguredFolder {
  std::string id;                        // "onyx_root", "isi_output", "scan_codes", "media:" + part
  std::string name;                      // display name
  std::string key;                       // the settings key that holds the path
  std::string path;                      // as stored (not trimmed); empty when unset
  std::string role;                      // "onyx" or "printer"
  std::optional<std::string> category;   // the part, for part folders
  bool remote = false;                   // path_is_remote(path)
  bool shown = false;                    // offered in the folder lists
  Json to_json() const;                  // fields in this order, "printer" always null
};

std::vector<ConfiguredFolder> configured_folders(core::App& app);
std::optional<ConfiguredFolder> find_configured_folder(core::App& app, const std::string& id);

}  // namespace tollmark::net
