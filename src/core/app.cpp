#include "core/app.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/outgoing_calls.hpp"
#include "core/settings_save.hpp"
#include "core/sqlite_library.hpp"
#include "platform/file_reads.hpp"
#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::core {

AppPaths default_paths(platform::FileSystem& files) {
  AppPaths p;
  if (const char* env = std::getenv("QUARVEL_BASE_DIR"); env && *env) {
    p.base_dir = fs::absolute(env);
  } else {
    const auto exe = platform::process_exe(::getpid());
    p.base_dir = exe ? exe->parent_path() : fs::current_path();
  }
  p.resource_dir = p.base_dir;
  if (const char* res = std::getenv("QUARVEL_RESOURCE_DIR"); res && *res) p.resource_dir = fs::absolute(res);
  else if (!platform::exists(files, p.base_dir / "templates")) {
    // Running with a program folder apart from the build: take the front-end files beside the executable.
    const auto exe = platform::process_exe(::getpid());
    if (exe && platform::exists(files, exe->parent_path() / "templates")) p.resource_dir = exe->parent_path();
  }
  return p;
}

App::App(AppPaths p, std::shared_ptr<platform::FileSystem> files)
    : paths(std::move(p)), files_(files ? std::move(files) : platform::local_file_system()), started_at(util::now_local()) {
  settings.use_files(files_);
  settings.use_rule(service<SettingsRules>());  // every change passes the rules, whichever road makes it
  settings.set_path(paths.base_dir / "tollmark_config.json");
  if (const core::LibraryStart& start = core::library_start(); !start.ok())
    log::warning("The database library did not take its settings (allocation counters: " +
                 std::to_string(start.memstatus) + ", start: " + std::to_string(start.initialize) +
                 "): every allocation of every connection takes one lock of the whole process");
  db.use_files(files_);
  db.set_path(paths.base_dir / "tollmark_jobs.db");
}

App::~App() {
  stop_workers();
  std::vector<std::shared_ptr<void>> order;
  {
    util::MutexLock lk(services_mu_);
    order.swap(service_order_);
    services_.clear();
  }
  while (!order.empty()) order.pop_back();  // newest first
}

void App::on_stop(std::function<void()> fn) {
  util::MutexLock lk(services_mu_);
  stop_callbacks_.push_back(std::move(fn));
}

void App::stop_workers() {
  // A worker or request waiting on a peer must not hold the stop: its call ends now.
  stop_outgoing_calls(*this);
  std::vector<std::function<void()>> cbs;
  {
    util::MutexLock lk(services_mu_);
    cbs = stop_callbacks_;
  }
  for (auto it = cbs.rbegin(); it != cbs.rend(); ++it) {
    try {
      (*it)();
    } catch (const std::exception& e) {  // each stop step runs, whatever an earlier one threw
      log::warning(std::string("A stop step failed: ") + e.what());
    } catch (...) {
      log::warning("A stop step failed: unknown error");
    }
  }
  workers.stop_all();
}

}  // namespace tollmark::core
