#pragma once
// The older ripped files of the RIP output folder: regular files named "*.isi" (any case) whose
// modification time lies before `since` (every file when `since` is 0) and that neither a job owns
// nor a waiting unassigned row names; newest first.
//
// The answer is kept per App and given again while the folder's modification time, the ISI
// watcher's change count, the database commit count (core::commit_count) and `since` stay the same,
// for at most a second (a file rewritten in place changes neither the folder's time nor, between
// two watcher ticks, the change count; another process may write the database). When only that
// second has run out, one caller scans again while the callers meanwhile are given the kept
// answer. Safe from any thread; throws fs::filesystem_error when the folder cannot be listed and
// core::DbError when the database cannot be read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

struct OlderCandidate {
  std::string name, path;
  int64_t size = 0;
  double mtime = 0;
};

std::shared_ptr<const std::vector<OlderCandidate>> older_candidates(core::App& app, const std::string& output,
                                                                    double since);

}  // namespace tollmark::rip
