#pragma once
// Which ripped files the program re-stamped itself, and which ripped files jobs own.
//
// Code that moves a ripped file to the top of the printer's list by setting its modification time
// first registers the path and the new time here (note_isi_touched), then writes the time; the
// ISI watcher then counts that change as a bump and not as a new rip.
//
// The registry is one per App (bounded, oldest dropped first) and safe from any thread. The
// ownership queries open their own connections (or use the caller's) and throw core::DbError.
#include <cstddef>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/isi_ownership.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
class Connection;
}

namespace tollmark::rip {

namespace fs = std::filesystem;

constexpr size_t ISI_SELF_TOUCH_MAX = 1000;          // entries the registry keeps
constexpr double ISI_SELF_TOUCH_TOLERANCE_S = 2.0;   // how far an mtime may lie from a registered stamp

// isi_path_key (the form in which two paths are compared) lives in db/isi_ownership.hpp.

class IsiSelfTouches {
 public:
  explicit IsiSelfTouches(core::App&) {}
  // Registers that `path` is about to get the modification time `stamp` (epoch seconds).
  void note(const std::string& path, double stamp);
  // The stamp registered for the path, if any.
  std::optional<double> stamp(const std::string& path) const;

 private:
  mutable util::Mutex mu_;
  std::list<std::pair<std::string, double>> order_ TM_GUARDED_BY(mu_);  // oldest first
  std::unordered_map<std::string, std::list<std::pair<std::string, double>>::iterator> index_ TM_GUARDED_BY(mu_);
};

void note_isi_touched(core::App& app, const std::string& path, double stamp);
// True when the path has a registered stamp within 2.0 s of `mtime` (limits included).
bool is_isi_self_touch(core::App& app, const std::string& path, double mtime);

// LIKE patterns for the path's file name: ("%" + name + "%", "%" + name as ASCII-escaped JSON + "%").
std::pair<std::string, std::string> name_patterns(const std::string& path);

// True when a job owns the path: a non-adopted job's isi_path, a page entry of its
// split_isi_paths or one of its "hmi_copy" artifacts' actual_path, or an active adopted file.
bool isi_path_owned_by_job(core::App& app, const std::string& path);

// Keys (isi_path_key) of every path a job owns, on the caller's connection.
std::set<std::string> isi_paths_owned_by_jobs(core::Connection& conn);

}  // namespace tollmark::rip
