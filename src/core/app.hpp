#pragma once
// The process context. main() builds one App; a test builds its own on a temporary program folder.
// Every subsystem receives App& and keeps no mutable state of its own at namespace scope.
//
// Subsystem objects that live as long as the App (watchers, queues, caches) are reached through
// service<T>(): created on first use from `T(App&)`, destroyed with the App after its workers have
// stopped. Safe from any thread.
#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "core/database.hpp"
#include "core/i18n.hpp"
#include "core/router.hpp"
#include "core/worker.hpp"
#include "platform/file_system.hpp"
#include "settings/settings.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {

namespace fs = std::filesystem;

constexpr const char* VERSION = TOLLMARK_VERSION;   // "2.0.7"
constexpr int DEFAULT_PORT = 5111;
constexpr int PORT_SPAN = 10;

struct AppPaths {
  fs::path base_dir;      // the program folder: every file the program owns
  fs::path resource_dir;  // front-end files: templates/, static/, translations/
};

// Program folder from QUARVEL_BASE_DIR, else the folder of the running executable; the front-end
// files where `files` finds their folder.
AppPaths default_paths(platform::FileSystem& files);

class App {
 public:
  // `files`: the file system every change the program makes on disk goes through (the machine's
  // own, or a test's wrapper of it).
  explicit App(AppPaths paths, std::shared_ptr<platform::FileSystem> files = platform::local_file_system());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppPaths paths;
  fs::path config_path() const { return settings.path(); }

  // What writes, syncs, makes folders, removes and renames on disk: hand it to whatever does.
  platform::FileSystem& files() const { return *files_; }
  // The same, kept by a call that may outlive the request that made it (one on its deadline).
  std::shared_ptr<platform::FileSystem> shared_files() const { return files_; }

  // Modes fixed by main from the command line (read by request handlers through web/modes).
  std::atomic<bool> autoprep_dev_mode{false};
  std::atomic<bool> prepress_standalone_mode{false};
  std::atomic<bool> shipped_build{true};  // false when development features may be switched on


 private:
  const std::shared_ptr<platform::FileSystem> files_;  // declared before everything that writes through it

 public:
  settings::Settings settings;
  core::I18n i18n;
  core::Database db;
  core::Router router;
  WorkerSet workers;

  // Local time this process context was made, in the form of the job timestamps ("%Y-%m-%d
  // %H:%M:%S"): the jobs of this session are those whose timestamp is not before it.
  const std::string started_at;

  std::atomic<int> serving_port{DEFAULT_PORT};
  std::string bind_host = "0.0.0.0";

  // Process-wide locks, each beside what it guards elsewhere.
  std::recursive_mutex render_lock;   // every use of the PDF rasteriser
  // Whether the PDF rasteriser can run here: set at start when the routes are registered; tests
  // clear it to see how previews answer without one.
  std::atomic<bool> rasteriser_available{false};
  std::mutex export_report_lock;      // one HTML report export at a time

  // Page templates read at start (name -> text).
  std::map<std::string, std::string> pages;

  template <class T>
  std::shared_ptr<T> service() {
    util::MutexLock lk(services_mu_);
    auto it = services_.find(std::type_index(typeid(T)));
    if (it != services_.end()) return std::static_pointer_cast<T>(it->second);
    auto p = std::make_shared<T>(*this);
    services_.emplace(std::type_index(typeid(T)), p);
    service_order_.push_back(p);
    return p;
  }
  template <class T>
  std::shared_ptr<T> find_service() const {
    util::MutexLock lk(services_mu_);
    auto it = services_.find(std::type_index(typeid(T)));
    if (it == services_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Stops every worker (reverse order) and runs the registered stop callbacks; idempotent.
  void stop_workers();
  // Callbacks run by stop_workers (watchers that are not plain Workers register here).
  void on_stop(std::function<void()> fn);

 private:
  mutable util::Mutex services_mu_;
  std::map<std::type_index, std::shared_ptr<void>> services_ TM_GUARDED_BY(services_mu_);
  std::vector<std::shared_ptr<void>> service_order_ TM_GUARDED_BY(services_mu_);
  std::vector<std::function<void()>> stop_callbacks_ TM_GUARDED_BY(services_mu_);
};

}  // namespace tollmark::core
