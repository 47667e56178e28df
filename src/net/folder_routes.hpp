#pragma once
// HTTP routes of the folder pages: folder state, reveal, folder test, printer-folder index runs,
// the support report, sign-in to shares, the existence check, folder browsing and folder search.
#include <memory>
#include <mutex>
#include <string>

#include "core/router.hpp"
#include "util/json.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net {

using tollmark::Json;

void register_folder_routes(core::App& app, core::HandlerMap& handlers);

// The printer-folder index run: at most one at a time, one per App.
class FolderIndexState {
 public:
  explicit FolderIndexState(core::App&) {}
  util::Mutex mu;
  std::shared_ptr<Json> running TM_GUARDED_BY(mu);  // the run in progress, or null
  std::shared_ptr<Json> last TM_GUARDED_BY(mu);     // the last finished run's result, or null
};

// Text of a translation key in the request's language.
std::string tr(core::App& app, const core::Request& req, const std::string& key);

// Folder browsing and search (folder_browse.cpp).
core::Response browse_folders(core::App& app, core::Request& req);
core::Response resolve_folder(core::App& app, core::Request& req);

}  // namespace tollmark::net
