// Stand-ins for services whose subsystem is not built yet. Each does the least its caller needs;
// remove an entry when its owner defines the real one.
#include "core/app.hpp"
#include "core/services.hpp"
#include "util/log.hpp"

namespace tollmark::setup {
std::vector<std::string> remove_app_window(core::App&) { return {}; }
int local_app_windows(core::App&) { return -1; }
void open_app_window(core::App&, const std::string& url) {
  log::info("App window: open " + url + " in a browser (no app window on this machine)");
}
}  // namespace tollmark::setup
