#include "designer/place/proxy_jobs.hpp"

#include "core/app.hpp"
#include "designer/place/place_error.hpp"
#include "designer/place/proxy_files.hpp"
#include "designer/place/proxy_render.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tollmark::designer {
namespace {

void write_marker(platform::FileSystem& files, const fs::path& target) {
  const fs::path folder = target.parent_path();
  if (!platform::is_folder(files, folder) && folder.filename() != PROXIES_DIR) return;
  // Best effort: without the marker the proxy is only made again.
  platform::WriteError err = platform::make_folders(files, folder);
  if (!err) err = platform::write_file_atomic(files, proxy_marker(target), "");
  if (err) log::warning("Designer: could not mark a proxy that cannot be made: " + err.describe());
}

}  // namespace

std::string ProxyJobs::last(const std::string& key) const {
  util::MutexLock lk(mu_);
  auto it = last_.find(key);
  return it == last_.end() ? "" : it->second;
}

void ProxyJobs::remember(const std::string& key, const std::string& job_id) {
  util::MutexLock lk(mu_);
  last_[key] = job_id;
}

std::string queue_proxy(core::App& app, const fs::path& path, const std::string& kind, const fs::path& target) {
  auto jobs = app.service<ProxyJobs>();
  const std::string key = target.string();
  if (const std::string known = jobs->last(key); !known.empty()) {
    const auto view = place_job_view(app, known);
    const std::string state = view ? util::get_text(*view, "state") : "";
    if (state == "queued" || state == "running") return known;
  }
  const std::string job = place_submit(app, "proxy", [&app, path, kind, target](const JobProgress& progress) {
    make_proxy(app, path, kind, target, progress);
    return Json(nullptr);
  });
  jobs->remember(key, job);
  return job;
}

void make_proxy(core::App& app, const fs::path& path, const std::string& kind, const fs::path& target,
                const JobProgress& progress) {
  const fs::path folder = target.parent_path();
  const bool in_proxies = folder.filename() == PROXIES_DIR;
  // An upload deleted while its job waited: nothing to make, and its folder stays gone.
  if (!in_proxies && !platform::is_folder(app.files(), folder)) return;
  // A file the disk cannot read now is not a damaged one: the job fails with file_unreadable and
  // marks nothing, so that the proxy is made once the disk reads again.
  {
    std::unique_ptr<platform::ReadableFile> in;
    char first = 0;
    size_t got = 0;
    std::error_code ec = app.files().open_for_reading(path, in);
    if (!ec) ec = in->read(&first, 1, 0, got);
    if (ec) {
      log::warning("Designer: the file of a proxy could not be read: " + path.string() + ": " + ec.message());
      throw PlaceError("file_unreadable");
    }
  }
  try {
    std::string png;
    if (kind == "pdf") {
      png = proxy_png(place_pdf_render(app, path, 1, PLACE_PDF_PROXY_PX).image);
    } else {
      PlaceSource source(app.files(), path, std::make_pair(int64_t{PLACE_PROXY_PX}, int64_t{PLACE_PROXY_PX}));
      png = proxy_png(place_proxy_image(source, progress));
    }
    if (in_proxies) platform::throw_if_failed(platform::make_folders(app.files(), folder));
    // Never creates an upload's folder: one deleted meanwhile makes the write fail, and stays gone.
    const platform::WriteError err = platform::write_file_atomic(app.files(), target, png);
    if (err && (in_proxies || platform::is_folder(app.files(), folder)))
      platform::throw_if_failed(err);
  } catch (const PlaceError&) {
    write_marker(app.files(), target);
    throw;
  }
}

}  // namespace tollmark::designer
