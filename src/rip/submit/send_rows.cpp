#include "rip/submit/send_rows.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <chrono>
#include <exception>
#include <thread>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
#include "db/job_rows.hpp"
#include "db/schema.hpp"
#include "isi/rip_tokens.hpp"
#include "net/folder_probe.hpp"
#include "net/net_paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/submit/art_files.hpp"
#include "rip/submit/hot_folder.hpp"
#include "rip/submit/upload_route.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "web/data_notices.hpp"
#include "web/kept_reason.hpp"

namespace tollmark::rip {

namespace {

namespace fs = std::filesystem;

std::string entry_id(const Json& entry) { return util::get_text(entry, "id", ""); }

fs::path unfinished_dir(core::App& app) { return app.paths.base_dir / UNFINISHED_SENDS_DIR; }

// Job ids are made by this program (letters, digits, "-"); anything else never names a file here.
bool plain_job_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

fs::path unfinished_file(core::App& app, const std::string& id) { return unfinished_dir(app) / (id + ".json"); }

// Keeps the completion of a sent job on disk, so that the next start writes it should this run end first.
platform::WriteError keep_unfinished(core::App& app, const Json& entry) {
  const std::string id = entry_id(entry);
  if (!plain_job_id(id)) return platform::WriteError{std::make_error_code(std::errc::invalid_argument), unfinished_dir(app)};
  if (auto err = platform::make_folders(app.files(), unfinished_dir(app))) return err;
  return platform::write_file_atomic(app.files(), unfinished_file(app, id), entry.dump());
}

void forget_unfinished(core::App& app, const std::string& id) {
  if (!plain_job_id(id)) return;
  const fs::path file = unfinished_file(app, id);
  if (!platform::exists(app.files(), file)) return;
  if (const auto err = platform::remove_durably(app.files(), file))
    log::warning("Job " + id + ": its kept completion was not removed (" + err.describe() +
                 "); the next start writes it once more");
}

// Tries `write` again on the worker, SendRows::retries times SendRows::retry_seconds apart: true
// once it is written; else false with the last try's error in `last_error`.
bool retry_row_write(core::App& app, core::Worker& self, const std::function<void()>& write, std::string& last_error) {
  auto rows = app.service<SendRows>();
  last_error = "stopped before a retry";
  for (int attempt = 0; attempt < rows->retries; ++attempt) {
    if (!self.wait_for(rows->retry_seconds)) break;
    try {
      write_send_row(app, write);
      return true;
    } catch (const std::exception& e) {
      last_error = e.what();
    }
  }
  return false;
}

// Starts `loop` on a worker of its own, counted among the send rows' retry workers; false when
// SendRows::retry_workers_max are retrying already or no worker could be started.
bool spawn_row_retries(core::App& app, const std::string& job_id, std::function<void(core::Worker&)> loop) {
  auto rows = app.service<SendRows>();
  if (rows->retry_workers.fetch_add(1) >= rows->retry_workers_max) {
    --rows->retry_workers;
    log::error("Job " + job_id + ": " + std::to_string(rows->retry_workers_max) +
               " send rows are being retried already; the next start settles its row");
    return false;
  }
  try {
    app.workers.spawn(FINISH_SEND_THREAD, [rows, loop = std::move(loop)](core::Worker& self) {
      util::ScopeGuard done([&rows] { --rows->retry_workers; });
      loop(self);
    });
    return true;
  } catch (const std::exception& e) {
    --rows->retry_workers;
    log::error("Job " + job_id + ": could not start the retries of its row (" + e.what() + "); the next start settles it");
    return false;
  }
}

void retry_loop(core::App& app, core::Worker& self, const Json& entry) {
  auto rows = app.service<SendRows>();
  const std::string id = entry_id(entry);
  std::string last_error;
  if (retry_row_write(app, self, [&] { rows->finish(entry); }, last_error)) {
    log::info("Job " + id + ": row completed");
    forget_unfinished(app, id);
    return;
  }
  log::error("Job " + id + ": row never completed (" + last_error + "); it stays 'sending' until the next start");
  web::add_data_notice(app, NOTICE_SEND_UNFINISHED, "",
                       Json{{"job_id", id}, {"filename", util::get_text(entry, "filename", "")}});
}

}  // namespace

SendRows::SendRows(core::App& app) {
  finish = [&app](const Json& entry) { db::db_finish_sent_job(app, entry); };
}

void write_send_row(core::App& app, const std::function<void()>& write) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(SEND_ROW_WRITE_DEADLINE_S);
  auto rows = app.service<SendRows>();
  std::unique_lock turn(rows->writes, std::try_to_lock);
  if (!turn.owns_lock()) {
    ++rows->waiting;
    turn.lock();
    --rows->waiting;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      write();
      return;
    } catch (const core::DbError& e) {
      if (!e.busy() || std::chrono::steady_clock::now() >= deadline) throw;
      log::warning(std::string("Job database locked by another connection (try ") + std::to_string(attempt) +
                   "): " + e.what());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50 * attempt, 500)));
  }
}

Json reservation_record(const SendReservation& r) {
  const Json name = r.preset.is_object() && r.preset.contains("name") ? r.preset["name"] : Json();
  if (!name.is_string()) throw std::invalid_argument("the preset has no name");
  return Json{{"id", r.job_id},
              {"filename", r.filename},
              {"source_path", r.source_path},
              {"original_path", r.original_path},
              {"destination", r.destination},
              {"onyx_folder", r.out_dir},
              {"preset_name", name},
              {"category", r.category},
              {"resolution", r.res_key},
              {"timestamp", r.sent_at},
              {"rip_token", r.rip_token}};
}

bool reserve_send(core::App& app, const SendReservation& r) {
  try {
    const Json record = reservation_record(r);
    write_send_row(app, [&] { db::db_reserve_job(app, record); });
    return true;
  } catch (const core::DbError& e) {
    log::warning("Not sent: the job row for " + r.filename + " could not be written (" + e.what() +
                 "); nothing was published");
    if (e.disk_full() || e.write_failed()) throw;  // told as the failed write it is, not as "busy"
    return false;
  } catch (const std::exception& e) {
    log::warning("Not sent: the job row for " + r.filename + " could not be written (" + e.what() +
                 "); nothing was published");
    return false;
  }
}

platform::WriteError finish_send(core::App& app, const Json& entry) {
  try {
    auto rows = app.service<SendRows>();
    write_send_row(app, [&] { rows->finish(entry); });
    return {};
  } catch (const std::exception& e) {
    log::warning("Job " + entry_id(entry) + " was sent but its row could not be completed yet (" + e.what() +
                 "); retrying");
  }
  // Kept before the reply: a retry in memory alone would die with the process.
  if (auto err = keep_unfinished(app, entry)) {
    log::error("Job " + entry_id(entry) + ": its row could not be completed nor its completion kept (" +
               err.describe() + ")");
    return err;
  }
  spawn_row_retries(app, entry_id(entry), [&app, entry](core::Worker& self) { retry_loop(app, self, entry); });
  return {};
}

void settle_refused_send(core::App& app, const std::string& job_id, const std::function<void()>& write) {
  try {
    write_send_row(app, write);
    return;
  } catch (const std::exception& e) {
    log::warning("Job " + job_id + ": the row of its refused send could not be settled yet (" + e.what() + "); retrying");
  }
  spawn_row_retries(app, job_id, [&app, job_id, write](core::Worker& self) {
    std::string last_error;
    if (retry_row_write(app, self, write, last_error)) {
      log::info("Job " + job_id + ": the row of its refused send settled");
      return;
    }
    log::error("Job " + job_id + ": the row of its refused send was never settled (" + last_error +
               "); it stays 'sending' until the next start fails it");
  });
}

namespace {

constexpr double MM_PER_INCH_SENT = 25.4;

// The page of a placed file ("Art__tm1_pg3.pdf" -> 3), 0 for a file of one page.
int placed_page(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string stem = name.substr(0, dot);
  const auto at = util::to_lower(stem).rfind("_pg");
  if (at == std::string::npos || at + 3 >= stem.size()) return 0;
  int page = 0;
  for (size_t i = at + 3; i < stem.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(stem[i])) || page > 100000) return 0;
    page = page * 10 + (stem[i] - '0');
  }
  return page;
}

// The files of `folder` (a path as configured) whose names carry the job's token and end in `ext`
// (lower case), as paths in the folder's own form, pages in order. A local folder that is not
// there holds none; nullopt when the folder could not be read (a share away, a listing refused).
std::optional<std::vector<std::string>> token_files(core::App& app, const std::string& folder,
                                                    const std::string& token, const std::string& ext) {
  std::vector<std::string> found;
  if (folder.empty() || token.empty()) return found;
  if (!net::folder_ready(app, folder)) {
    if (net::path_is_remote(folder)) return std::nullopt;
    platform::FileStatus st;
    const std::error_code look = app.files().link_status(platform::local_path(folder), st);
    if (look && look != std::errc::no_such_file_or_directory) return std::nullopt;
    return found;
  }
  std::vector<platform::FolderEntry> entries;
  if (app.files().list_folder(platform::local_path(folder), entries)) return std::nullopt;
  const std::string marker = util::to_lower("__" + token);
  std::vector<std::pair<int, std::string>> named;
  for (const auto& e : entries) {
    const std::string lower = util::to_lower(e.name);
    if (e.kind == platform::FileKind::folder || lower.rfind(util::to_lower(HOT_TEMP_PREFIX), 0) == 0 ||
        platform::is_temporary_name(e.name) || lower.size() < ext.size() ||
        lower.compare(lower.size() - ext.size(), ext.size(), ext) != 0 || lower.find(marker) == std::string::npos)
      continue;
    named.emplace_back(placed_page(e.name), e.name);
  }
  std::sort(named.begin(), named.end());
  for (const auto& [page, name] : named) found.push_back(net::join_folder_path(folder, name));
  return found;
}

// The folders a send of the row may have gone to: the local processed folder, or the hot folders
// of the presets of its name.
std::vector<std::string> target_folders(core::App& app, const Json& row) {
  if (util::get_text(row, "destination", "") == "local")
    return {(app.paths.base_dir / LOCAL_PROCESSED_DIR).string()};
  std::vector<std::string> folders;
  const std::string preset = util::get_text(row, "preset_name", "");
  const Json presets = app.settings.get("presets", Json::array());
  if (!presets.is_array()) return folders;
  for (const auto& p : presets) {
    if (!p.is_object() || util::get_text(p, "name", "") != preset) continue;
    const std::string folder = util::trim(util::get_text(p, "folder", ""));
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

// The completion of a cut send whose placed files were found; its size is read from `measured`, the
// first of them still in its folder (none when the RIP took them all).
Json cut_send_completion(const Json& row, const std::vector<std::string>& placed, const std::string& measured) {
  Json entry{{"id", util::get_text(row, "id", "")},
             {"filename", util::get_text(row, "filename", "")},
             {"source_path", util::get_text(row, "source_path", "")},
             {"output_path", placed.front()},
             {"destination", util::get_text(row, "destination", "")},
             {"preset_name", util::get_or(row, "preset_name")},
             {"category", util::get_or(row, "category")},
             {"resolution", util::get_or(row, "resolution")},
             {"page_count", 1},
             {"any_optimized", false},
             {"adjustment_mm", 0},
             {"width_in", nullptr},
             {"height_in", nullptr},
             {"width_mm", nullptr},
             {"height_mm", nullptr},
             {"rip_token", util::get_text(row, "rip_token", "")},
             {"rip_snapshot_paths", "[]"}};
  if (const auto size = measured.empty() ? std::nullopt : pdf_first_page_inches(measured); size && size->width_in && size->height_in) {
    entry["width_in"] = *size->width_in;
    entry["height_in"] = *size->height_in;
    entry["width_mm"] = std::round(*size->width_in * MM_PER_INCH_SENT * 100.0) / 100.0;
    entry["height_mm"] = std::round(*size->height_in * MM_PER_INCH_SENT * 100.0) / 100.0;
  }
  if (placed.size() > 1 || placed_page(isi::last_path_component(placed.front())) > 0) {
    Json paths = Json::array();
    for (const auto& p : placed) paths.push_back(p);
    entry["split_page_count"] = static_cast<int>(placed.size());
    entry["split_output_paths"] = util::py_dumps(paths);
  }
  return entry;
}

// Writes the completions this program kept; returns the ids still waiting for theirs.
std::set<std::string> write_kept_completions(core::App& app, UnfinishedSends& done) {
  std::set<std::string> waiting;
  std::vector<platform::FolderEntry> entries;
  const std::error_code listed = app.files().list_folder(unfinished_dir(app), entries);
  if (listed && listed != std::errc::no_such_file_or_directory) {
    log::error("Kept send completions could not be read (" + listed.message() + "); sent jobs stay 'sending'");
    waiting.insert("*");
    return waiting;
  }
  auto rows = app.service<SendRows>();
  for (const auto& e : entries) {
    if (e.name.size() <= 5 || e.name.compare(e.name.size() - 5, 5, ".json") != 0 || platform::is_temporary_name(e.name))
      continue;
    const std::string id = e.name.substr(0, e.name.size() - 5);
    if (!plain_job_id(id)) continue;
    const fs::path file = unfinished_file(app, id);
    std::string text;
    const auto size = platform::file_size(app.files(), file);
    const std::error_code read = !size ? std::make_error_code(std::errc::io_error)
                                 : *size > UNFINISHED_SEND_MAX_BYTES ? std::error_code()
                                                                     : platform::read_whole_file(app.files(), file, text);
    if (read) {
      // Told, and tried again by the next start; its row is left as it is meanwhile.
      log::error("Job " + id + ": its kept completion could not be read (" + read.message() + "); it stays 'sending'");
      waiting.insert(id);
      ++done.left;
      continue;
    }
    const std::optional<Json> entry = text.empty() ? std::nullopt : util::try_parse_json(text);
    if (!entry || !entry->is_object() || entry_id(*entry) != id) {
      log::error("Job " + id + ": its kept completion is damaged; its row is settled as a send cut short");
      forget_unfinished(app, id);
      continue;
    }
    try {
      write_send_row(app, [&] { rows->finish(*entry); });
      log::info("Job " + id + ": row completed at the start");
      ++done.completed;
      forget_unfinished(app, id);
    } catch (const core::DbError& err) {
      log::error("Job " + id + ": row still not completed (" + err.what() + "); the next start tries again");
      waiting.insert(id);
      ++done.left;
    } catch (const std::exception& err) {
      // The job's row is gone (deleted meanwhile): nothing is left to complete.
      log::warning("Job " + id + ": its kept completion has no row to complete (" + err.what() + ")");
      forget_unfinished(app, id);
    }
  }
  return waiting;
}

// A row left "sending" by a send that a stop cut: completed when its file reached its target folder
// or the RIP's output, failed with a sentence when it reached neither, left when a folder could not tell.
void settle_cut_send(core::App& app, const Json& row, UnfinishedSends& done) {
  const std::string id = util::get_text(row, "id", "");
  const std::string token = util::get_text(row, "rip_token", "");
  const std::string filename = util::get_text(row, "filename", "");
  bool unknown = false;
  std::vector<std::string> placed;
  const std::vector<std::string> folders = target_folders(app, row);
  std::string placed_in = folders.empty() ? std::string() : folders.front();
  for (const auto& folder : folders) {
    const auto found = token_files(app, folder, token, ".pdf");
    if (!found) unknown = true;
    else if (!found->empty()) {
      placed = *found;
      placed_in = folder;
      break;
    }
  }
  // The RIP may have taken some pages already (a split send's first pages rip while its last are
  // placed): the ripped files in its output name those, so the job is completed with every page
  // that went out, not only the ones still waiting in the folder.
  const std::string measured = placed.empty() ? std::string() : placed.front();
  bool ripped = util::truthy(util::get_or(row, "isi_parsed"));
  std::vector<std::string> ripped_files;
  const auto isi = token_files(app, app.settings.get_text("isi_output_folder", ""), token, ".isi");
  if (!isi && !ripped && placed.empty()) unknown = true;
  if (isi) ripped_files = *isi;
  ripped = ripped || !ripped_files.empty();
  if (ripped) {
    // The RIP took them under the send's name from the folder its other pages wait in (else the
    // first of its folders), a split send's pages each under its page's (the pages its ripped files name).
    const std::string& folder = placed_in;
    const std::string sent = isi::tokenized_rip_filename(filename, id);
    std::map<int, std::string> pages;
    for (const auto& p : placed) pages.emplace(placed_page(isi::last_path_component(p)), p);
    for (const auto& isi_file : ripped_files)
      if (const int page = placed_page(isi::last_path_component(isi_file)); page > 0 && !pages.count(page))
        pages.emplace(page, net::join_folder_path(folder, fs::path(sent).stem().string() + "_pg" + std::to_string(page) + ".pdf"));
    if (pages.size() > placed.size()) {
      placed.clear();
      for (const auto& [page, path] : pages) placed.push_back(path);
    }
    if (placed.empty()) placed.push_back(net::join_folder_path(folder, sent));
  }
  try {
    if (!placed.empty()) {
      const Json entry = cut_send_completion(row, placed, measured);
      write_send_row(app, [&] { db::db_finish_sent_job(app, entry); });
      log::info("Job " + id + " (" + filename + "): its send was cut by a stop after its file reached the RIP; row completed");
      ++done.completed;
    } else if (unknown) {
      log::warning("Job " + id + " (" + filename + "): its send was cut by a stop and its folder cannot be read now; it stays 'sending' until the next start");
      ++done.left;
    } else {
      write_send_row(app, [&] { db::db_fail_reserved_job(app, id, web::kept_reason(SEND_CUT_KEY)); });
      log::warning("Job " + id + " (" + filename + "): its send was cut by a stop before its file reached the RIP; marked failed");
      ++done.failed;
    }
  } catch (const std::exception& e) {
    log::error("Job " + id + ": the row of a send cut by a stop could not be settled (" + e.what() + ")");
    ++done.left;
  }
}

}  // namespace

UnfinishedSends finish_unfinished_sends(core::App& app) {
  UnfinishedSends done;
  try {
    const std::set<std::string> waiting = write_kept_completions(app, done);
    if (waiting.count("*")) return done;
    std::vector<Json> rows;
    {
      core::Connection conn = db::get_db(app);
      rows = conn.query(
          "SELECT id, filename, destination, preset_name, category, resolution, source_path, rip_token, isi_parsed "
          "FROM jobs WHERE status = 'sending'");
    }
    for (const auto& row : rows)
      if (!waiting.count(util::get_text(row, "id", ""))) settle_cut_send(app, row, done);
  } catch (const std::exception& e) {
    log::error(std::string("Unfinished sends were not settled at the start: ") + e.what());
  }
  if (done.completed || done.failed || done.left)
    log::info("Unfinished sends at the start: " + std::to_string(done.completed) + " completed, " +
              std::to_string(done.failed) + " failed, " + std::to_string(done.left) + " left");
  return done;
}

}  // namespace tollmark::rip
