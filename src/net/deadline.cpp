#include "net/deadline.hpp"

#include <mutex>

#include "core/app.hpp"
#include "net/folder_probe.hpp"

namespace tollmark::net {
namespace {

struct NetworkFolderCalls {
  explicit NetworkFolderCalls(core::App&) {}
  platform::DeadlineRunner runner{MAX_DEADLINE_THREADS};
  std::once_flag stop_registered;
};

}  // namespace

platform::DeadlineRunner& network_folder_calls(core::App& app) {
  auto calls = app.service<NetworkFolderCalls>();
  // Registered here, not in the constructor: service() holds the lock that on_stop() takes. The
  // stop callbacks run before the App's services go.
  std::call_once(calls->stop_registered, [&app, c = calls.get()] { app.on_stop([c] { c->runner.stop(); }); });
  return calls->runner;
}

bool file_folder_answers(core::App& app, const std::string& file_path) {
  if (!path_is_remote(file_path)) return true;
  const auto cut = file_path.find_last_of("\\/");
  return cut != std::string::npos && cut > 0 && folder_ready(app, file_path.substr(0, cut));
}

void note_late_folder_call(core::App& app, const std::string& path) {
  app.service<FolderProbe>()->note_failure(path, "timed_out", "no answer within " + std::to_string(static_cast<int>(NETWORK_FOLDER_DEADLINE_S)) + " s");
}

}  // namespace tollmark::net
