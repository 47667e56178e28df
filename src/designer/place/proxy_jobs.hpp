#pragma once
// Making proxy pictures on the designer worker: at most one live job per proxy file. A PDF's proxy
// is its first page with the longer side 2048 px on a transparent ground; an image's is the whole
// picture fitted into 1024 px. The picture reaches its name by one rename; a failure the editor is
// told about (a PlaceError) leaves the empty marker so that this file version is not tried again.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "designer/place/job_runner.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// The id of the proxy job for `target` that is still queued or running, else of a new one.
// `kind` is "pdf" or "image". Returns at once.
std::string queue_proxy(core::App& app, const std::filesystem::path& path, const std::string& kind,
                        const std::filesystem::path& target);

// The body of a proxy job (runs on the worker).
void make_proxy(core::App& app, const std::filesystem::path& path, const std::string& kind,
                const std::filesystem::path& target, const JobProgress& progress);

// The proxy file -> job id last queued for it (an App service).
class ProxyJobs {
 public:
  explicit ProxyJobs(core::App&) {}
  std::string last(const std::string& key) const;
  void remember(const std::string& key, const std::string& job_id);

 private:
  mutable util::Mutex mu_;
  std::map<std::string, std::string> last_ TM_GUARDED_BY(mu_);
};

}  // namespace tollmark::designer
