#include "net/deadline.hpp"

#include "core/app.hpp"

namespace tollmark::net {
namespace {

struct NetworkFolderCalls {
  // The stop callbacks run before the App's services go.
  explicit NetworkFolderCalls(core::App& app) { app.on_stop([this] { runner.stop(); }); }
  platform::DeadlineRunner runner{MAX_DEADLINE_THREADS};
};

}  // namespace

platform::DeadlineRunner& network_folder_calls(core::App& app) { return app.service<NetworkFolderCalls>()->runner; }

}  // namespace tollmark::net
