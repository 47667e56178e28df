#pragma once
// Calls on network folders: a status or listing call on a share that hangs may block for minutes,
// so request handlers make it on the App's runner for such calls (platform::DeadlineRunner) and
// wait for it at most a deadline. At most MAX_DEADLINE_THREADS run at once; the program's stop
// ends every wait. Safe from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "net/net_paths.hpp"
#include "platform/deadline_runner.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net {

constexpr double NETWORK_FOLDER_DEADLINE_S = 5.0;  // per network folder in request handlers
constexpr size_t MAX_DEADLINE_THREADS = 16;        // calls on network folders running at once

// The App's runner of calls on network folders (made on first use, stopped with the program).
platform::DeadlineRunner& network_folder_calls(core::App& app);

// Tells the probe that a call on the network folder `path` found no answer within its deadline,
// so that later callers skip the share until the probe sees it back.
void note_late_folder_call(core::App& app, const std::string& path);

// Runs `fn`, a call on the folder `path` (or on a file in it): at once for a local folder; for a
// network folder on the runner, waiting at most NETWORK_FOLDER_DEADLINE_S (a late call is noted).
// nullopt when the call did not finish in time.
// `fn` may outlive its caller and the App: it owns what it touches (the App's file system by
// App::shared_files()), never the App or its parts by reference.
template <class Fn>
auto within_folder_deadline(core::App& app, const std::string& path, Fn fn) -> std::optional<std::invoke_result_t<Fn&>> {
  if (!path_is_remote(path)) return fn();
  if (auto r = network_folder_calls(app).run(std::move(fn), NETWORK_FOLDER_DEADLINE_S)) return r;
  note_late_folder_call(app, path);
  return std::nullopt;
}

// Whether the folder holding `file_path` is taken to answer: a local one always, a network one
// unless the probe's record says it does not (a late call noted it, or its probe failed).
bool file_folder_answers(core::App& app, const std::string& file_path);

// within_folder_deadline for a call on a file, which gives nullopt at once, without a wait, when
// the file's network folder is known not to answer: one page listing many files of a share that
// hangs waits one deadline, not one per file.
template <class Fn>
auto within_file_folder_deadline(core::App& app, const std::string& file_path, Fn fn)
    -> std::optional<std::invoke_result_t<Fn&>> {
  if (!file_folder_answers(app, file_path)) return std::nullopt;
  return within_folder_deadline(app, file_path, std::move(fn));
}

}  // namespace tollmark::net
