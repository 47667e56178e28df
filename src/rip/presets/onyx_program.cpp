/*
 * Finds the RIP's program file and tells whether the RIP runs. The install folders are worked out
 * once, when the object is built, and detect_onyx_exe walks them in that order. get_onyx_exe_path
 * prefers the configured file and falls back to that walk, storing what it finds. is_onyx_running
 * asks the process list through outside tools and keeps the answer for a short time;
 * onyx_running_now adds the time of a positive answer. mu_ guards the cached answer and that time,
 * and is not held while a tool runs.
 */
#include "rip/presets/onyx_program.hpp"

#include <algorithm>
#include <set>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "rip/presets/rip_contract.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {
namespace fs = std::filesystem;

namespace {

// Entries of `dir` matching a "PREFIX*" pattern without regard to case, in name order.
std::vector<fs::path> match_prefix(platform::FileSystem& files, const fs::path& dir, std::string_view pattern) {
  std::vector<fs::path> out;
  std::string prefix(pattern.substr(0, pattern.find('*')));
  std::vector<platform::FolderEntry> entries;
  // A folder that cannot be listed gives no matches, so one absent base does not stop the search
  // of the others.
  if (files.list_folder(dir, entries)) return out;
  for (const auto& e : entries)
    if (util::starts_with_ci(e.name, prefix)) out.push_back(dir / e.name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<fs::path> build_onyx_search_dirs(platform::FileSystem& files) {
  std::vector<fs::path> candidates;
  for (const auto& [base, pattern] : ONYX_SEARCH_PATTERNS) {
    fs::path local_base = platform::local_path(base);
    std::string_view pat = pattern;
    std::string tail;
    // Only the part before the first backslash is matched against folder names; the rest is
    // appended to each match. A pattern like "Abc*\Server" lists "Abc*" and yields
    // "<match>/Server", whose existence is checked further down.
    if (auto slash = pat.find('\\'); slash != std::string_view::npos) {
      tail = std::string(pat.substr(slash + 1));
      pat = pat.substr(0, slash);
    }
    for (auto& p : match_prefix(files, local_base, pat)) candidates.push_back(tail.empty() ? p : p / tail);
  }
  std::vector<fs::path> out;
  std::set<std::string> seen;
  for (const auto& c : candidates) {
    std::string key = platform::normalize_path(c.string());
    // The folder test comes first, so a key enters `seen` only for a folder that exists. Two
    // patterns reaching the same folder keep the place of the earlier one.
    if (!platform::is_folder(files, c) || !seen.insert(key).second) continue;
    out.emplace_back(key);
  }
  return out;
}

bool listing_names_onyx(const std::string& listing) {
  std::string lower = util::to_lower(listing);
  for (auto name : ONYX_PROCESS_NAMES)
    if (lower.find(util::to_lower(name)) != std::string::npos) return true;
  return false;
}

OnyxProgram::OnyxProgram(core::App& app) : app_(app), search_dirs_(build_onyx_search_dirs(app.files())) {}

std::string OnyxProgram::detect_onyx_exe() const {
  for (const auto& dir : search_dirs_) {
    // The list dates from construction, so a folder may have gone since then.
    if (!platform::is_folder(app_.files(), dir)) continue;
    for (auto name : ONYX_EXE_NAMES) {
      fs::path p = dir / std::string(name);
      if (platform::is_file(app_.files(), p)) {
        log::info("Onyx auto-detected: " + p.string());
        return p.string();
      }
    }
  }
  return "";
}

std::string OnyxProgram::get_onyx_exe_path() {
  std::string configured = app_.settings.get_text("onyx_exe_path");
  if (!configured.empty() && platform::is_file(app_.files(), platform::local_path(configured))) return configured;
  std::string found = detect_onyx_exe();
  if (found.empty()) return "";
  // A refused change gives empty text even though a file was found. A failed save below is only
  // logged, and the path is still returned.
  if (!core::change_settings_checked(app_, "the detected RIP program", [&](Json& doc) { doc["onyx_exe_path"] = found; }))
    return "";
  const platform::WriteError err = app_.settings.save();
  if (err) log::warning("Could not save the detected Onyx path: " + err.describe());
  return found;
}

bool OnyxProgram::is_onyx_running() {
  // The setting counts only outside a shipped build and only as JSON true; it answers before the
  // cache is read or written.
  if (!app_.shipped_build.load() && app_.settings.get("lab_onyx_running") == Json(true)) return true;
  // The answer's age on the steady clock: a PC clock set back must not hold it for the jump's length.
  double now = util::steady_seconds();
  {
    // The lock ends with this block, so other callers do not wait on it while the tools use up
    // their time-outs.
    util::MutexLock lk(mu_);
    if (cached_at_ >= 0 && now - cached_at_ < ONYX_RUNNING_CACHE_S) return cached_running_;
  }
  platform::RunOptions opt;
  opt.timeout_s = ONYX_PROCESS_QUERY_TIMEOUT_S;
  bool running = false;
  auto wmic = platform::run_tool("wmic", {"process", "get", "Name"}, opt);
  if (wmic.ok() && listing_names_onyx(wmic.out)) {
    running = true;
  } else {
    // Runs when wmic fails and also when it names no RIP process. If both tools fail, the answer
    // is false and is cached like any other.
    auto tasklist = platform::run_tool("tasklist", {}, opt);
    running = tasklist.ok() && listing_names_onyx(tasklist.out);
  }
  util::MutexLock lk(mu_);
  // The clock is read again because the tools may have taken seconds: the age counts from the
  // answer, not from the question.
  cached_at_ = util::steady_seconds();
  cached_running_ = running;
  return running;
}

bool OnyxProgram::onyx_running_now() {
  bool running = is_onyx_running();
  if (running) {
    std::string stamp = util::now_utc_iso(false);
    util::MutexLock lk(mu_);
    last_seen_ = stamp;
  }
  return running;
}

std::optional<std::string> OnyxProgram::onyx_last_seen() const {
  util::MutexLock lk(mu_);
  return last_seen_;
}

}  // namespace tollmark::rip
