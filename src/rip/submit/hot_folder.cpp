#include "rip/submit/hot_folder.hpp"

#include <cerrno>
#include <cmath>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/app.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "net/placement_starts.hpp"
#include "net/publish.hpp"
#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/submit/pdf_geometry.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

constexpr size_t RANDOM_BYTES = 4;  // 8 hex digits in stage names

long long own_rotate(QPDFObjectHandle page) {
  auto r = page.getKey("/Rotate");
  if (r.isInteger()) return r.getIntValue();
  if (r.isReal()) {
    const double d = r.getNumericValue();
    if (std::isfinite(d) && std::fabs(d) < 1e15) return static_cast<long long>(std::trunc(d));
  }
  return 0;
}

long long mod360(long long v) {
  v %= 360;
  return v < 0 ? v + 360 : v;
}

[[noreturn]] void fail(const std::string& label, const std::string& text) {
  throw HotFolderPublishError(label + ": " + text);
}
[[noreturn]] void fail_with_cause(const std::string& label, const std::string& text, const std::exception& cause) {
  std::throw_with_nested(HotFolderPublishError(label + ": " + text + ": " + cause.what()));
}

// Moves a file: a rename on one volume, else a copy that keeps its times and then the delete.
void move_file(platform::FileSystem& files, const fs::path& from, const fs::path& to) {
  const platform::WriteError renamed = platform::rename_file(files, from, to);
  if (!renamed) return;
  // A rename the disk refused is the failed write it is (told as such, without its folders).
  if (renamed.code != std::errc::cross_device_link) platform::throw_if_failed(renamed);
  platform::throw_if_failed(platform::copy_file_checked(files, from, to, platform::OpenOptions{0644, false}, true));
  // The copy is whole; a staged original left behind goes with its stage folder.
  if (const auto err = platform::remove_file(files, from)) log::warning("Publish: could not remove the staged " + err.describe());
}

// Removes a file of a placement being undone; true when it is gone. A failure is logged.
bool remove_placed(platform::FileSystem& files, const fs::path& p) {
  const auto err = platform::remove_file(files, p);
  if (!err) return true;
  platform::FileStatus st;
  if (files.link_status(p, st)) return true;  // never made, or gone meanwhile
  log::warning("Publish: could not undo the placement of " + err.describe());
  return false;
}

bool same_folder(platform::FileSystem& files, const fs::path& a, const fs::path& b) {
  fs::path ca, cb;
  if (files.real_path(a, ca) || files.real_path(b, cb)) return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
  return ca == cb;
}

// Turns every page of a staged file by 180 degrees, writing beside it and renaming over it so the
// file is never read and written at once. Returns the rotation its first page should now have.
long long turn_file(platform::FileSystem& files, const fs::path& staged) {
  QPDF pdf;
  pdf::open_pdf(pdf, staged);
  long long expected = 0;
  bool first = true;
  for (auto& page : pdf::pages_of(pdf)) {
    const long long now = own_rotate(page);
    if (first) expected = mod360(now + 180);
    first = false;
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(mod360(now + 180)));
  }
  const fs::path tmp = staged.string() + ".turn.tmp";
  try {
    pdf::write_pdf(files, pdf, tmp);
    platform::throw_if_failed(platform::rename_file(files, tmp, staged));
  } catch (...) {
    remove_placed(files, tmp);
    throw;
  }
  return expected;
}

void log_consumed_if_gone(platform::FileSystem& files, const std::string& label, const fs::path& final_path) {
  if (!platform::is_file(files, final_path))
    log::info(label + ": published " + final_path.filename().string() + " (already consumed by Onyx, OK)");
}

}  // namespace

fs::path hot_temp_path(const fs::path& out_dir, const std::string& name) {
  return out_dir / (std::string(HOT_TEMP_PREFIX) + net::this_start_id() + "-" + name + net::PUBLISH_TEMP_SUFFIX);
}

bool hot_temp_of_an_earlier_start(std::string_view name) {
  const std::string_view prefix = HOT_TEMP_PREFIX;
  if (!name.starts_with(prefix) || !name.ends_with(net::PUBLISH_TEMP_SUFFIX)) return false;
  name.remove_prefix(prefix.size());
  const size_t dash = name.find('-');
  return dash != std::string_view::npos && net::is_start_id(name.substr(0, dash)) && net::is_earlier_start(name.substr(0, dash));
}

size_t sweep_hot_folder_temps(core::App& app) {
  size_t removed = 0;
  const Json presets = app.settings.get("presets", Json::array());
  if (!presets.is_array()) return 0;
  std::set<std::string> folders;
  for (const Json& p : presets)
    if (p.is_object()) folders.insert(util::trim(util::get_text(p, "folder", "")));
  for (const std::string& folder : folders) {
    if (folder.empty() || !net::folder_ready(app, folder)) continue;
    const fs::path local = platform::local_path(folder);
    // A share that stops answering leaves its leftovers for the next start, never this one waiting.
    const auto swept = net::within_folder_deadline(app, folder, [files = app.shared_files(), local] {
      std::vector<platform::FolderEntry> entries;
      size_t n = 0;
      if (files->list_folder(local, entries)) return n;
      for (const auto& e : entries) {
        if (!hot_temp_of_an_earlier_start(e.name)) continue;
        if (const platform::WriteError err = platform::remove_file(*files, local / e.name))
          log::warning("Leftover not removed: " + err.describe());
        else
          ++n;
      }
      return n;
    });
    removed += swept.value_or(0);
  }
  if (removed) log::info("Leftovers removed: " + std::to_string(removed) + " page(s) an earlier start left half placed in hot folders");
  return removed;
}

RotationCheck verify_rotation(const fs::path& pdf_path, long long expected_rotate) {
  RotationCheck out;
  try {
    QPDF pdf;
    pdf::open_pdf(pdf, pdf_path);
    const long long want = mod360(expected_rotate);
    out.ok = true;
    for (auto& page : pdf::pages_of(pdf)) {
      const long long r = mod360(own_rotate(page));
      out.observed.push_back(r);
      if (r != want) out.ok = false;
    }
  } catch (const std::exception& e) {
    out.ok = false;
    out.observed = Json::array({std::string("open failed: ") + e.what()});
  }
  return out;
}

std::string format_observed(const Json& observed) {
  std::string s = "[";
  bool first = true;
  for (const auto& v : observed) {
    if (!first) s += ", ";
    first = false;
    s += v.is_string() ? "'" + v.get<std::string>() + "'" : v.dump();
  }
  return s + "]";
}

std::vector<SplitResult> publish_split_results_to_hotfolder(platform::FileSystem& files, std::vector<SplitResult> results,
                                                            const fs::path& out_dir,
                                                            int media_rotation, const std::string& job_label) {
  if (media_rotation != MEDIA_ROTATION_NONE && media_rotation != MEDIA_ROTATION_TURNED) {
    log::warning("publish: unexpected media_rotation=" + std::to_string(media_rotation) + "; treating as 0");
    media_rotation = MEDIA_ROTATION_NONE;
  }
  const bool turn = media_rotation == MEDIA_ROTATION_TURNED;
  platform::throw_if_failed(platform::make_folders(files, out_dir));

  struct Move {
    size_t index;
    fs::path staged, tmp, final_path;
  };
  std::vector<fs::path> turned;     // turned files still in the stage folder
  std::vector<Move> moves;          // pages on their way into the hot folder
  std::vector<fs::path> temps;      // temporary names in the hot folder that may exist
  std::vector<fs::path> placed;     // final names this placement made appear
  try {
    // Phase one: every page turned and verified before the hot folder changes.
    if (turn) {
      for (const auto& r : results) {
        const fs::path s = r.output_path;
        if (!platform::is_file(files, s)) fail(job_label, "staged file missing before rotation: " + s.string());
        long long expected = 0;
        try {
          expected = turn_file(files, s);
        } catch (const std::exception& e) {
          fail_with_cause(job_label, "rotation failed on " + s.string(), e);
        }
        const RotationCheck check = verify_rotation(s, expected);
        if (!check.ok)
          fail(job_label, "rotation verify FAILED on " + s.string() + ": expected /Rotate=" + std::to_string(expected) +
                              ", got " + format_observed(check.observed));
        turned.push_back(s);
      }
    }

    // Phase two: every page into the hot folder under its temporary name.
    for (size_t i = 0; i < results.size(); ++i) {
      const fs::path p = results[i].output_path;
      const fs::path final_path = out_dir / p.filename();
      if (!turn && same_folder(files, p.parent_path(), out_dir)) {
        log_consumed_if_gone(files, job_label, final_path);
        results[i].output_path = final_path.string();
        continue;
      }
      if (!platform::is_file(files, p)) fail(job_label, "staged output " + p.string() + " missing before publish");
      const fs::path tmp = hot_temp_path(out_dir, p.filename().string());
      temps.push_back(tmp);
      try {
        move_file(files, p, tmp);
      } catch (const std::exception& e) {
        if (turn) fail_with_cause(job_label, "move to hot folder failed for " + p.string(), e);
        fail_with_cause(job_label, "atomic publish failed for " + final_path.string(), e);
      }
      moves.push_back({i, p, tmp, final_path});
    }

    // Phase three: the final names appear, one rename inside the hot folder each.
    for (const auto& m : moves) {
      try {
        platform::throw_if_failed(platform::rename_file(files, m.tmp, m.final_path));
      } catch (const std::exception& e) {
        if (turn) fail_with_cause(job_label, "atomic rename failed for " + m.final_path.string(), e);
        fail_with_cause(job_label, "atomic publish failed for " + m.final_path.string(), e);
      }
      std::erase(temps, m.tmp);
      placed.push_back(m.final_path);
    }
    // The names, synced into the hot folder: a send that is answered survives a power cut.
    if (!moves.empty()) {
      if (const std::error_code ec = files.sync_folder(out_dir)) {
        // Thrown and caught, so that the failure nests the failed write it is.
        try {
          platform::throw_if_failed(platform::write_error(ec, out_dir));
        } catch (const std::exception& cause) {
          fail_with_cause(job_label, "atomic publish failed for " + out_dir.string(), cause);
        }
      }
    }
  } catch (const HotFolderPublishError& e) {
    // What cannot be taken back out of the hot folder is said with the failure: the RIP may take it.
    std::vector<std::string> left;
    for (const auto& t : temps)
      if (!remove_placed(files, t)) left.push_back(t.filename().string());
    for (const auto& f : placed)
      if (!remove_placed(files, f)) left.push_back(f.filename().string());
    for (const auto& s : turned) remove_placed(files, s);  // in the stage folder, which goes with it
    if (left.empty()) throw;
    const std::string stays = "left in the hot folder " + out_dir.string() + ": " + util::join(left, ", ");
    log::error(job_label + ": placement failed and could not be taken back; " + stays);
    std::throw_with_nested(HotFolderPublishError(std::string(e.what()) + "; " + stays));
  }

  for (const auto& m : moves) {
    log_consumed_if_gone(files, job_label, m.final_path);
    results[m.index].output_path = m.final_path.string();
  }
  if (turn)
    log::info(job_label + ": published " + std::to_string(moves.size()) + " page(s) rotated 180\u00b0 to " +
              out_dir.string());
  return results;
}

StagedPages::StagedPages(platform::FileSystem& files, const fs::path& folder) : files_(files), folder_(folder) {
  platform::throw_if_failed(platform::make_folders(files_, folder_));
}

StagedPages::~StagedPages() {
  // A stage folder left here is swept at the next start.
  if (const auto err = platform::remove_tree(files_, folder_)) log::warning("Publish: could not remove the stage folder " + err.describe());
}

std::unique_ptr<StagedPages> stage_for_publish(platform::FileSystem& files, const fs::path& base_dir, const fs::path& temp_pdf,
                                               const std::string& res_key, const std::string& base_filename,
                                               std::recursive_mutex& render_lock, const PrepareOptions& options) {
  // The name becomes a path inside the stage and hot folders: it must not lead out of them.
  if (base_filename.empty() || base_filename == "." || base_filename == ".." ||
      base_filename.find_first_of("/\\") != std::string::npos)
    throw std::invalid_argument("not a plain file name: '" + base_filename + "'");
  auto staged = std::make_unique<StagedPages>(files, base_dir / STAGE_PARENT_DIR /
                                              (std::string(STAGE_PREFIX) + util::random_hex(RANDOM_BYTES)));
  staged->label = base_filename;
  staged->results = split_and_adjust_pdf(files, temp_pdf, staged->folder(), res_key, base_filename, render_lock, options.split);
  return staged;
}

std::vector<SplitResult> place_staged(StagedPages& staged, const fs::path& out_dir, int media_rotation) {
  return publish_split_results_to_hotfolder(staged.files(), staged.results, out_dir,
                                            media_rotation == MEDIA_ROTATION_TURNED ? MEDIA_ROTATION_TURNED
                                                                                    : MEDIA_ROTATION_NONE,
                                            staged.label);
}

std::vector<SplitResult> prepare_for_publish(platform::FileSystem& files, const fs::path& base_dir, const fs::path& temp_pdf, const fs::path& out_dir,
                                             const std::string& res_key, const std::string& base_filename,
                                             int media_rotation, std::recursive_mutex& render_lock,
                                             const PrepareOptions& options) {
  const auto staged = stage_for_publish(files, base_dir, temp_pdf, res_key, base_filename, render_lock, options);
  return place_staged(*staged, out_dir, media_rotation);
}

std::unique_ptr<StagedPages> stage_upload(core::App& app, const fs::path& temp_pdf, const std::string& res_key,
                                          const std::string& base_filename, const PrepareOptions& options) {
  return stage_for_publish(app.files(), app.paths.base_dir, temp_pdf, res_key, base_filename, app.render_lock, options);
}

std::vector<SplitResult> place_upload(StagedPages& staged, const std::string& hot_folder, int media_rotation) {
  return place_staged(staged, platform::local_path(hot_folder), media_rotation);
}

std::vector<SplitResult> prepare_and_place(core::App& app, const fs::path& temp_pdf, const std::string& hot_folder,
                                           const std::string& res_key, const std::string& base_filename,
                                           int media_rotation, const PrepareOptions& options) {
  const auto staged = stage_upload(app, temp_pdf, res_key, base_filename, options);
  return place_upload(*staged, hot_folder, media_rotation);
}

}  // namespace tollmark::rip
