/*
 * Links the build's front-end folders into the App's base folder, skipping names that exist there,
 * and then makes that folder its resource folder.
 */
#include "support/resource_folder.hpp"

#include <filesystem>

namespace tollmark::test {

void own_resource_folder(core::App& app) {
  namespace fs = std::filesystem;
  const fs::path build = TOLLMARK_BUILD_DIR;
  for (const char* name : {"templates", "static", "translations"})
    if (!fs::exists(app.paths.base_dir / name)) fs::create_directory_symlink(build / name, app.paths.base_dir / name);
  app.paths.resource_dir = app.paths.base_dir;
}

}  // namespace tollmark::test
