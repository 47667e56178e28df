#pragma once
// Turning a library item id from a request back into its file: only a finished upload's file that
// is still a regular file, or a pinned PDF the scanner lists that still lies inside its pinned
// folder (by its text, and by its real path inside the folder's real path).
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

struct ResolvedItem {
  std::filesystem::path path;
  std::string name;
  std::string kind;  // "pdf" or "image"
  Json item;         // the library item as the listing shows it
};

// nullopt for anything that is not a live item id (any JSON value is accepted).
std::optional<ResolvedItem> place_resolve(core::App& app, const Json& item_id);

}  // namespace tollmark::designer
