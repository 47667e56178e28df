/*
 * Lists the PDFs of art folders with size, time and first-page dimensions, and judges whether a
 * file has arrived completely. A scan reads the names, takes each file's status and asks a shared
 * cache, which opens a PDF only when its size or time has changed. A later step compares the
 * listing with the previous one and adds job marks, and another wraps it as a group. The readiness
 * check stands apart: it samples a recent file twice and then looks for the PDF end marker.
 */
#include "rip/submit/art_files.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "net/art_paths.hpp"
#include "net/net_paths.hpp"
#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/file_reads.hpp"
#include "platform/file_system.hpp"
#include "platform/paths.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "rip/submit/pdf_geometry.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {
namespace fs = std::filesystem;

namespace {

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Size and modification time, links followed.
struct FileStat {
  int64_t size = 0;
  double mtime = 0;
};
// The error code is assigned on success too, so a caller can reuse one variable for several calls.
std::optional<FileStat> stat_file(platform::FileSystem& files, const fs::path& p, std::error_code& ec) {
  platform::FileStatus st;
  if ((ec = platform::file_status(files, p, st))) return std::nullopt;
  return FileStat{static_cast<int64_t>(st.size), platform::epoch_seconds(st.write_time)};
}

bool ends_with_pdf(const std::string& name) {
  return name.size() >= 4 && util::to_lower(name.substr(name.size() - 4)) == ".pdf";
}

// Entry names of a folder in the file system's order; none when it cannot be listed.
std::vector<std::string> entry_names(platform::FileSystem& files, const fs::path& dir) {
  std::vector<platform::FolderEntry> entries;
  std::vector<std::string> names;
  // A folder that cannot be read looks like an empty one here, which is why art_scan_folder first
  // asks whether the folder exists.
  if (files.list_folder(dir, entries)) return names;
  names.reserve(entries.size());
  for (auto& e : entries) names.push_back(std::move(e.name));
  return names;
}

}  // namespace

std::optional<PageSize> pdf_first_page_inches(const std::string& path) {
  try {
    QPDF pdf;
    pdf::open_pdf(pdf, platform::local_path(path));
    const auto pages = pdf::pages_of(pdf);
    if (pages.empty()) return std::nullopt;
    // The box may be inherited from a parent node of the page tree. Its corners may come in either
    // order, hence the absolute values below. Page rotation is not applied, and the height comes
    // first in PageSize. A width of 595 points gives 8.264 inches.
    const rip::Box media = rip::box_of(rip::inherited(pages.front(), "/MediaBox"));
    return PageSize{round3(std::abs(media.height()) / rip::POINTS_PER_INCH),
                    round3(std::abs(media.width()) / rip::POINTS_PER_INCH)};
  } catch (const std::exception&) {
    return std::nullopt;  // cached as unreadable until the file changes
  }
}

PageSize ArtPageSizes::lookup(const std::string& path, int64_t size_bytes, double mtime, std::optional<double> deadline) {
  {
    // The lock is not held while the PDF is read, so a slow file does not block other lookups. Two
    // threads may then read the same file, and the later one simply overwrites the entry.
    util::MutexLock lk(mu_);
    auto it = cache_.find(path);
    if (it != cache_.end() && it->second.size_bytes == size_bytes && it->second.mtime == mtime) return it->second.size;
  }
  // Checked after the cache, so known sizes are still returned when time is up. This empty answer
  // is not cached, unlike that of an unreadable file, and a later scan tries again.
  if (deadline && util::steady_seconds() > *deadline) return {};
  const PageSize size = pdf_first_page_inches(path).value_or(PageSize{});
  util::MutexLock lk(mu_);
  // Everything is dropped at once instead of the oldest entries, which costs a fresh read of each
  // file. As the test precedes the insert, the cache can hold one entry more than the maximum.
  if (cache_.size() > ART_PAGE_SIZES_MAX) cache_.clear();
  cache_[path] = Entry{size_bytes, mtime, size};
  return size;
}

size_t ArtPageSizes::size() const {
  util::MutexLock lk(mu_);
  return cache_.size();
}

// Lower-cased so that spellings differing only in case meet; both the index and its lookups have
// to use this key.
std::string art_job_key(std::string_view path) { return util::to_lower(net::normalize_art_path(path)); }

std::map<std::string, Json> art_job_index(core::App& app) {
  std::map<std::string, Json> index;
  try {
    core::Connection conn = db::get_db(app);
    for (const Json& job : conn.query(
             "SELECT original_path, source_path, timestamp, status FROM jobs "
             "WHERE removed_at IS NULL OR removed_at = '' ORDER BY timestamp")) {
      // Jobs come in order of time, so a later one overwrites an earlier one and the newest
      // decides. Each job is filed under both of its paths, since a listing may show either.
      const Json facts{{"at", job.value("timestamp", Json(nullptr))}, {"status", job.value("status", Json(nullptr))}};
      for (const char* key : {"original_path", "source_path"}) {
        const std::string p = util::get_text(job, key, "");
        if (!p.empty()) index[art_job_key(p)] = facts;
      }
    }
  } catch (const std::exception&) {
    index.clear();  // a listing without job marks is still a listing
  }
  return index;
}

Json scan_pdfs(core::App& app, const std::string& folder, std::optional<double> page_deadline) {
  auto sizes = app.service<ArtPageSizes>();
  const fs::path dir = platform::local_path(folder);
  Json files = Json::array();
  for (const auto& name : entry_names(app.files(), dir)) {
    if (name.empty() || name[0] == '.' || !ends_with_pdf(name)) continue;
    const fs::path local = dir / name;
    if (rip::is_hidden_entry(local)) continue;
    std::error_code ec;
    const auto st = stat_file(app.files(), local, ec);
    // A file that vanished or became unreadable after the folder was listed is left out without
    // failing the scan.
    if (!st) continue;
    const std::string path = net::join_folder_path(folder, name);
    const PageSize page = sizes->lookup(path, st->size, st->mtime, page_deadline);
    files.push_back(Json{{"name", name},
                         {"path", path},
                         {"size_bytes", st->size},
                         {"modified", st->mtime},
                         {"page_w_in", optional_number(page.width_in)},
                         {"page_h_in", optional_number(page.height_in)}});
  }
  // Newest first; files with equal times keep the order in which the file system named them.
  std::stable_sort(files.begin(), files.end(), [](const Json& a, const Json& b) {
    return a["modified"].get<double>() > b["modified"].get<double>();
  });
  return files;
}

std::optional<Json> art_scan_folder(core::App& app, const std::string& folder, double page_budget_s) {
  const fs::path dir = platform::local_path(folder);
  // No value means that the folder is not there, which differs from a listing without files.
  if (!platform::is_folder(app.files(), dir)) return std::nullopt;
  // The program's own time: a jump of the PC's clock neither stretches nor cuts the budget.
  const double deadline = util::steady_seconds() + page_budget_s;
  // One deadline covers the folder and all its subfolders. Once it has passed, files are still
  // listed, but sizes not yet cached are null.
  Json listing{{"files", scan_pdfs(app, folder, deadline)}, {"subfolders", Json::array()}};
  auto names = entry_names(app.files(), dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const fs::path local = dir / name;
    if (!platform::is_folder(app.files(), local) || rip::is_hidden_entry(local)) continue;
    const std::string path = net::join_folder_path(folder, name);
    Json files = scan_pdfs(app, path, deadline);
    // Only one level down is scanned, and a subfolder without PDFs is not mentioned.
    if (!files.empty()) listing["subfolders"].push_back(Json{{"name", name}, {"path", path}, {"files", std::move(files)}});
  }
  return listing;
}

Json& art_annotate(Json& files, const Json& previous_files, const std::map<std::string, Json>& jobs,
                   double now_epoch) {
  // Holds pointers into previous_files, which must stay alive and unchanged until the loop below
  // is done.
  std::map<std::string, const Json*> previous;
  if (previous_files.is_array())
    for (const auto& f : previous_files) previous[util::get_text(f, "path")] = &f;
  for (auto& f : files) {
    const std::string path = util::get_text(f, "path");
    auto prev = previous.find(path);
    if (prev == previous.end()) {
      // With no earlier listing to compare, a recent write time is the only sign of a running
      // copy. A time ahead of the clock gives a negative age and counts as recent.
      f["copying"] = now_epoch - f.value("modified", 0.0) < ART_FRESH_SECONDS;
    } else {
      const Json& p = *prev->second;
      // A known file counts as being copied when its size or time differs from the last scan, so 4
      // MB then and 9 MB now sets the mark. It clears once two scans agree. An earlier entry
      // lacking either value counts as changed.
      f["copying"] = !(p.contains("size_bytes") && p.contains("modified") && p["size_bytes"] == f["size_bytes"] &&
                       p["modified"] == f["modified"]);
    }
    auto job = jobs.find(art_job_key(path));
    if (job != jobs.end()) {
      f["ripped_at"] = job->second.value("at", Json(nullptr));
      f["job_status"] = job->second.value("status", Json(nullptr));
    }
  }
  return files;
}

Json art_group(const std::string& folder, const std::string& state, Json files, Json subfolders, Json last_seen,
               const std::string& code) {
  std::string trimmed = folder;
  while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  const auto cut = trimmed.find_last_of("\\/");
  std::string name = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
  // "C:\art\" is named "art", but "C:\" would be trimmed to "C:"; clearing it lets the fallback
  // below show the folder as it was given.
  if (folder.size() >= 2 && folder.size() <= 3 && folder[1] == ':') name.clear();  // a drive root
  if (trimmed.rfind("\\\\", 0) == 0 && net::unc_host(trimmed) == trimmed) name.clear();  // a share root
  if (name.empty()) name = folder;
  std::string target;
  if (net::path_is_remote(folder)) target = net::unc_host(folder);
  if (target.empty()) target = name;
  // "missing" and "scanning" are both derived from the state, so a caller sets the state alone and
  // they cannot contradict it.
  return Json{{"path", folder},
              {"name", name},
              {"files", std::move(files)},
              {"subfolders", std::move(subfolders)},
              {"missing", state == "missing"},
              {"state", state},
              {"last_seen", std::move(last_seen)},
              {"scanning", state == "unreachable"},
              {"code", code},
              {"target", target}};
}

std::error_code pdf_tail_complete(platform::FileSystem& files, const fs::path& path, bool& complete) {
  // Reset first, so an early return with an error cannot leave an old true behind.
  complete = false;
  std::unique_ptr<platform::ReadableFile> file;
  platform::FileStatus st;
  if (std::error_code ec = files.status(path, st)) return ec;
  if (std::error_code ec = files.open_for_reading(path, file)) return ec;
  // The comparison guards the unsigned subtraction: a file shorter than the window is read from
  // its beginning.
  const uint64_t start = st.size > PDF_TAIL_BYTES ? st.size - PDF_TAIL_BYTES : 0;
  std::string tail(static_cast<size_t>(st.size - start), '\0');
  size_t done = 0;
  // A read may deliver fewer bytes than asked for, so it is repeated from the position reached
  // until the tail is full.
  while (done < tail.size()) {
    size_t got = 0;
    if (std::error_code ec = file->read(tail.data() + done, tail.size() - done, start + done, got)) return ec;
    if (got == 0) return {};  // cut shorter since its size was taken: no end there
    done += got;
  }
  // Searched in the whole tail, not just at its very end, because files may carry line breaks or
  // other bytes after the marker.
  complete = tail.find("%%EOF") != std::string::npos;
  return {};
}

std::pair<bool, std::string> art_file_ready(platform::FileSystem& files, const fs::path& path, double settle_s,
                                            std::error_code* read_error) {
  auto unreadable = [read_error](const std::error_code& ec) {
    if (read_error) *read_error = ec;
    return std::pair<bool, std::string>{false, "could not read it (" + ec.message() + ")"};
  };
  platform::FileStatus st;
  std::error_code ec = files.status(path, st);
  if (ec) return unreadable(ec);
  // Only a recently written file costs the settling wait; an older one goes straight to the end
  // marker check.
  const bool fresh = util::now_epoch() - platform::epoch_seconds(st.write_time) < ART_FRESH_SECONDS;
  if (fresh) {
    const auto first = stat_file(files, path, ec);
    if (!first) return unreadable(ec);
    std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
    const auto second = stat_file(files, path, ec);
    if (!second) return unreadable(ec);
    if (first->size != second->size || first->mtime != second->mtime) return {false, "it is still being copied"};
  }
  bool complete = false;
  // Also needed after two equal samples, since a copy that merely paused looks settled but has no
  // end marker yet.
  if (std::error_code read = pdf_tail_complete(files, path, complete)) return unreadable(read);
  if (!complete) {
    // The age decides what a missing marker means: a recent file is taken as unfinished and held
    // back, an older one is let through with a warning.
    if (fresh) return {false, "it is still being copied"};
    log::warning("No %%EOF in " + path.filename().string() + "; sending it anyway");
  }
  return {true, ""};
}

}  // namespace tollmark::rip
