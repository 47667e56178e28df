// Taking over an earlier install: the check of a folder the operator picks, and the import of its
// settings, job history and archived files.
#include <sqlite3.h>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/connection.hpp"
#include "core/settings_save.hpp"
#include "core/write_refusal.hpp"
#include "db/database_import.hpp"
#include "db/db_checks.hpp"
#include "db/schema.hpp"
#include "net/folder_probe.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/preset_watcher.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "settings/settings_store.hpp"
#include "setup/wizard/import_candidates.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/data_notices.hpp"
#include "web/language_choice.hpp"
#include "web/request_text.hpp"

namespace tollmark::setup {
namespace fs = std::filesystem;

namespace {

// Settings an import never takes over: they belong to this install (its session key and
// remote-access code among them), or, like the development features, to this build.
const std::set<std::string> IMPORT_DROP_KEYS = {"remote_access_token", "remote_external_url", "update_url",
                                                "update_channel",      "data_notices",        "onboarding_completed",
                                                "library_migrated",    "secret_key",          "dev_features"};

std::string path_field(const Json& body) {
  auto it = body.find("path");
  if (it == body.end() || it->is_null()) return "";
  if (!it->is_string()) throw core::HttpError(400, "err_no_folder_provided");
  return util::trim(core::bounded_path(it->get<std::string>(), "path"));
}

std::string text_of(const Json& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && it->is_string() ? it->get<std::string>() : "";
}

// The settings document as the backup holds it: 2-space indent, ASCII with \u escapes, CR LF.
std::string backup_text(const Json& doc) { return util::replace_all(doc.dump(2, ' ', true), "\n", "\r\n"); }

// Copies the database at `src` (opened read-only) into a new file `dst` in one backup step.
// Throws DbError.
void copy_database(core::App& app, const fs::path& src, const fs::path& dst) {
  core::Connection source(read_only_db_uri(src), core::OpenOptions{false, true, false, true, core::BUSY_TIMEOUT_MS});
  core::Connection dest(dst, app.db.options(core::OpenOptions::plain()));
  sqlite3_backup* b = sqlite3_backup_init(dest.handle(), "main", source.handle(), "main");
  if (!b) throw core::DbError(sqlite3_extended_errcode(dest.handle()), std::string("backup failed: ") + sqlite3_errmsg(dest.handle()));
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw core::DbError(rc, std::string("backup failed: ") + sqlite3_errstr(rc));
}

// A private copy of the earlier job database beside the live one, removed with its journal files
// whatever happens.
struct ImportedDatabase {
  explicit ImportedDatabase(platform::FileSystem& f) : files(f) {}
  ~ImportedDatabase() {
    if (path.empty()) return;
    std::vector<fs::path> names{path, fs::path(path.string() + "-journal")};
    for (const auto& side : db::db_sidecars(path)) names.push_back(side);
    // A copy that stays holds no live data and changes no answer: said in the log.
    for (const auto& name : names)
      if (const platform::WriteError err = platform::remove_file(files, name))
        log::warning("Import: the private copy of the earlier job database could not be removed: " + err.describe());
  }
  platform::FileSystem& files;
  fs::path path;
};

int64_t count_jobs(core::App& app) {
  auto c = app.db.connect();
  auto n = c.scalar("SELECT COUNT(*) FROM jobs");
  return n && n->is_number_integer() ? n->get<int64_t>() : 0;
}

// Keeps the live job database beside it before the import replaces it; returns the copy's name
// and the number of jobs it holds. Throws when the copy cannot be made.
std::pair<std::string, int64_t> keep_live_database(core::App& app) {
  const fs::path live = app.db.path();
  if (!platform::is_file(app.files(), live)) return {"", 0};
  const std::string name = "tollmark_jobs.pre-import-" + util::file_stamp() + ".db";
  const fs::path copy = live.parent_path() / name;
  db::db_online_backup(app, live, copy);
  platform::throw_if_failed(platform::set_file_mode(app.files(), copy, 0600));  // the jobs are this PC's user's only
  int64_t jobs = 0;
  try {
    jobs = count_jobs(app);
  } catch (const std::exception&) {
  }
  return {name, jobs};
}

// Copies a folder tree into `dst`, merging into folders that exist and replacing files of the same
// name; each file keeps its modification time.
void copy_tree(platform::FileSystem& files, const fs::path& src, const fs::path& dst) {
  platform::throw_if_failed(platform::make_folders(files, dst));
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = files.list_folder(src, entries)) throw fs::filesystem_error("list", src, ec);
  for (const auto& e : entries) {
    const fs::path from = src / e.name;
    // A link to a file is copied as the file (the link's target is what the old program read).
    if (e.kind == platform::FileKind::folder) {
      copy_tree(files, from, dst / e.name);
    } else if (e.kind == platform::FileKind::file || (e.kind == platform::FileKind::link && platform::is_file(files, from))) {
      platform::throw_if_failed(platform::copy_file_atomic(files, from, dst / e.name, {}, true));
    }
  }
}

core::Response candidate_check(core::App& app, core::Request& req) {
  const std::string path = path_field(lenient_body(req));
  if (path.empty()) return fail(400, web::tr(app, &req, "err_no_folder_provided"), "missing");
  auto rec = summarize_import_candidate(app, path);
  if (!rec) return fail(404, web::tr(app, &req, "err_not_previous_quarvel_install"), "not_previous_install");
  return core::Response::json(Json{{"ok", true}, {"candidate", *rec}});
}

core::Response import_install(core::App& app, core::Request& req, const ImportHooks& hooks) {
  const Json body = lenient_body(req);
  const std::string path = path_field(body);
  const bool copy_pdfs = util::truthy(util::get_or(body, "copy_pdfs"));
  std::optional<Json> summary = path.empty() ? std::nullopt : summarize_import_candidate(app, path);
  if (!summary) return fail(400, web::tr(app, &req, "err_not_previous_quarvel_install"), "not_previous_install");
  const std::string source = (*summary)["path"].get<std::string>();
  const fs::path source_dir = platform::local_path(source);

  const Json current = app.settings.snapshot();
  settings::ConfigRead old = settings::read_config_file(app.files(), source_dir / "tollmark_config.json");
  if (!old.ok()) return fail(400, util::replace_all(web::tr(app, &req, "err_could_not_read_old_config"), "{error}", old.error), "old_settings_unreadable");

  // The earlier job database is copied, checked and brought to the current schema before anything
  // is replaced: a file that is no job database of this program ends the import here.
  ImportedDatabase imported_db(app.files());
  std::string db_error;  // the copy could not be made: a warning, the live jobs stay
  const fs::path old_db = source_dir / "tollmark_jobs.db";
  const bool has_old_db = platform::is_file(app.files(), old_db);
  if (has_old_db) {
    imported_db.path = app.db.path().parent_path() / ("tollmark_jobs.import-" + util::file_stamp() + ".qvtmp");
    try {
      copy_database(app, old_db, imported_db.path);
      db::prepare_imported_database(app, imported_db.path);
    } catch (const db::NotAJobDatabase& e) {
      log::error("Import: the job database of " + source + " is refused: " + e.what());
      return fail(400, web::tr(app, &req, "err_import_not_job_database"), "not_job_database");
    } catch (const core::DbError& e) {
      if (e.corrupt()) {
        log::error("Import: the job database of " + source + " is refused: " + e.what());
        return fail(400, web::tr(app, &req, "err_import_not_job_database"), "not_job_database");
      }
      db_error = e.what();
    } catch (const std::exception& e) {
      db_error = e.what();
    }
  }

  Json warnings = Json::array();
  Json merged = current;
  for (auto it = old.value.begin(); it != old.value.end(); ++it)
    if (!IMPORT_DROP_KEYS.count(it.key())) merged[it.key()] = it.value();
  if (hooks.migrate) hooks.migrate(app, merged, old.value);
  // What the earlier file brings passes the checks an operator's own change passes; a value they
  // refuse is not taken over and this install's value stays.
  Json taken = Json::object();
  for (auto it = old.value.begin(); it != old.value.end(); ++it)
    if (merged.contains(it.key())) taken[it.key()] = merged[it.key()];
  std::vector<std::string> refused = hooks.drop_refused ? hooks.drop_refused(app, taken) : std::vector<std::string>{};
  if (auto lang = taken.find("language"); lang != taken.end() && !(lang->is_string() && web::language_selectable(app, lang->get<std::string>())))
    refused.push_back("language");
  for (const auto& key : refused) {
    if (current.contains(key)) merged[key] = current[key];
    else merged.erase(key);
    log::warning("Import: the setting '" + key + "' of " + source + " is not valid here and was not taken over");
    warnings.push_back("Setting not taken over: " + key);
  }

  auto check_path = [&](const std::string& label, const std::string& p) {
    if (!p.empty() && !platform::exists(app.files(), platform::local_path(p))) warnings.push_back(label + " not found: " + p);
  };
  check_path("Onyx hot folder", text_of(merged, "onyx_root"));
  check_path("Onyx executable", text_of(merged, "onyx_exe_path"));
  if (auto it = merged.find("art_folders"); it != merged.end() && it->is_array())
    for (const auto& f : *it)
      if (f.is_string()) check_path("Art folder", f.get<std::string>());
  check_path("ISI output folder", text_of(merged, "isi_output_folder"));
  if (auto it = merged.find("media_printer_folders"); it != merged.end() && it->is_object())
    for (auto m = it->begin(); m != it->end(); ++m)
      if (m.value().is_string()) check_path("ISI folder for '" + m.key() + "'", m.value().get<std::string>());

  // The imported RIP folder, ready, ends the wizard: told in the same change as the rest of the
  // settings, so that the import is one change or none (a second save could fail on a disk that
  // has just filled, after everything else was taken over).
  const std::string root = text_of(merged, "onyx_root");
  const bool root_ok = !root.empty() && net::folder_ready(app, root);
  if (root_ok) merged["onboarding_completed"] = true;

  // Nothing is imported without the backup of the current settings, written once everything else
  // is checked; a full disk is told as such. An earlier backup is kept aside (a second name of its
  // file, of the temporary form the start's sweep takes) until the import is done.
  const fs::path backup = app.paths.base_dir / "tollmark_config.backup.json";
  const bool had_backup = platform::exists(app.files(), backup);
  const fs::path earlier = platform::temporary_name(backup);
  if (had_backup) {
    platform::WriteError aside = platform::link_file(app.files(), backup, earlier);
    if (aside && platform::cannot_link(aside)) aside = platform::copy_file_checked(app.files(), backup, earlier);
    if (aside) throw core::write_refusal(aside, "Import: the earlier backup of the settings", "err_could_not_back_up_config");
  }
  const auto drop_earlier = [&] {
    if (!had_backup) return;
    if (const platform::WriteError err = platform::remove_file(app.files(), earlier))
      log::warning("Import: the earlier backup's second name could not be removed: " + err.describe());
  };
  platform::AtomicWriteOptions private_file;
  private_file.mode = 0600;
  if (const platform::WriteError err = platform::write_file_atomic(app.files(), backup, backup_text(current), private_file)) {
    drop_earlier();
    throw core::write_refusal(err, "Import: the backup of the current settings", "err_could_not_back_up_config");
  }
  // The merged document replaces the live one in one change: no reader sees it half done. A refused
  // save imports nothing: the backup it would have needed goes, and an earlier one comes back.
  try {
    core::change_and_save_settings(app, [&](Json& doc) { doc = merged; });
  } catch (...) {
    const platform::WriteError err = had_backup ? platform::rename_durably(app.files(), earlier, backup)
                                                : platform::remove_durably(app.files(), backup);
    if (err) log::warning("Import: the backup of a refused import could not be put back as it was: " + err.describe());
    throw;
  }
  drop_earlier();

  try {
    rip::restart_preset_watcher(app);
    rip::restart_isi_watcher(app);
  } catch (const std::exception& e) {
    log::warning(std::string("Import: could not restart watchers: ") + e.what());
  }

  int64_t jobs = 0;
  if (has_old_db) {
    try {
      if (!db_error.empty()) throw std::runtime_error(db_error);
      auto [kept, replaced] = keep_live_database(app);
      db::replace_database_content(app, imported_db.path);
      if (!kept.empty()) {
        log::info("Import: " + std::to_string(replaced) + " job(s) of this install were replaced; the database before the import is kept as " + kept);
        web::add_data_notice(app, "db_pre_import_copy", kept, Json{{"count", replaced}});
      }
      jobs = count_jobs(app);
    } catch (const std::exception& e) {
      log::error(std::string("Import: failed to import job database: ") + e.what());
      warnings.push_back(std::string("Could not import job history: ") + e.what());
      jobs = 0;
    }
  } else {
    db::init_db(app);
  }

  double pdfs_mb = 0;
  if (copy_pdfs && platform::is_folder(app.files(), source_dir / "ProcessedPDFs")) {
    try {
      copy_tree(app.files(), source_dir / "ProcessedPDFs", app.paths.base_dir / "ProcessedPDFs");
      pdfs_mb = (*summary)["pdfs_mb"].get<double>();
    } catch (const std::exception& e) {
      log::error(std::string("Import: failed to copy ProcessedPDFs: ") + e.what());
      warnings.push_back(std::string("Could not copy archived PDFs: ") + e.what());
    }
  }

  log::info("Import: pulled config + " + std::to_string(jobs) + " job(s)" + (pdfs_mb != 0 ? " + PDFs" : "") + " from " +
            source + (warnings.empty() ? "" : " (warnings: " + std::to_string(warnings.size()) + ")"));
  return core::Response::json(
      Json{{"ok", true},
           {"imported", {{"config_keys", old.value.size()}, {"jobs", jobs}, {"pdfs_mb", pdfs_mb}}},
           {"paths",
            {{"onyx_root", root},
             {"isi_output_folder", text_of(merged, "isi_output_folder")},
             {"art_folders", merged.contains("art_folders") && merged["art_folders"].is_array() ? merged["art_folders"] : Json::array()}}},
           {"warnings", warnings},
           {"onyx_root_ok", root_ok}});
}

}  // namespace

void register_import_routes(core::App& app, core::HandlerMap& handlers, ImportHooks hooks) {
  handlers["wizard_import_candidate_check"] = [&app](core::Request& req) { return candidate_check(app, req); };
  handlers["wizard_import"] = [&app, hooks](core::Request& req) { return import_install(app, req, hooks); };
}

}  // namespace tollmark::setup
