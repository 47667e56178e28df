#pragma once
// The designer's data folder "designer-data" beside the job database, and the one-off move of an
// older installation's designer data (the folder "designer" in the program folder) into it: the
// first lookup of a data folder in a process moves what is there while later callers wait.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_system.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

constexpr const char* DESIGNER_DATA_DIR = "designer-data";
// The entries that make up the data folder, in the order they are moved.
constexpr const char* DESIGNER_DATA_ENTRIES[] = {"docs", "parts.json", "templates.json", "uploads",
                                                 "proxies", "sends", "fonts", "models"};

// Moves the designer entries of `old_dir` into `new_dir` unless `new_dir` already holds one of
// them. A single move that fails is logged and skipped; failures while planning throw.
void migrate_designer_data(platform::FileSystem& files, const fs::path& old_dir, const fs::path& new_dir);

// The data-folder lookup of one App (an App service).
class DataFolder {
 public:
  explicit DataFolder(core::App& app) : app_(app) {}
  // The data folder (not created), after the once-per-process move for it.
  fs::path root();

 private:
  core::App& app_;
  util::Mutex mu_;  // also serialises the check and the move
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> checked_ TM_GUARDED_BY(mu_);
};

// The data folder of `app` (DataFolder::root of its service).
fs::path designer_data_root(core::App& app);

}  // namespace tollmark::designer
