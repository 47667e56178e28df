/*
 * Fills app.pages at start, taking each template from the base folder when it can be read there
 * and from the resource folder otherwise, so a copy in the base folder wins over the resource one.
 */
#include "core/pages.hpp"

#include <stdexcept>

#include "core/app.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::core {

void load_pages(App& app) {
  for (const char* name : PAGE_TEMPLATES) {
    std::vector<fs::path> folders{app.paths.base_dir / "templates", app.paths.resource_dir / "templates"};
    bool found = false;
    for (auto& f : folders) {
      if (auto text = platform::read_file(app.files(), f / name)) {
        app.pages[name] = *text;
        found = true;
        break;
      }
    }
    if (!found)
      throw std::runtime_error(std::string("Page template not found: templates/") + name + " (searched " +
                               folders[0].string() + ", " + folders[1].string() + ")");
  }
}

}  // namespace tollmark::core
