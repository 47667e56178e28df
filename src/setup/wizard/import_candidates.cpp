/*
 * Finds folders on this PC that hold an earlier install and describes each as one JSON record. The
 * search joins a fixed folder list with folders derived from running processes, normalizes them,
 * drops repeats and summarizes what is left. A folder counts only when its settings file passes
 * load_candidate_config; the rest of the record is optional and keeps a default when it is not
 * found. The import routes also call the summary directly, for the one folder an operator picked.
 */
#include "setup/wizard/import_candidates.hpp"

#include <cmath>
#include <cstdlib>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "isi/printer_models.hpp"
#include "isi/text_pattern.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::setup {
namespace fs = std::filesystem;

namespace {

// Missing and null both read as empty text, and another non-string gives its JSON text, so 5
// becomes "5". The function of the same name in the import routes differs: there a non-string
// reads as empty.
std::string text_of(const Json& cfg, const char* key) {
  auto it = cfg.find(key);
  if (it == cfg.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Units of 1024 * 1024 bytes, two decimals: 1572864 bytes give 1.5, and 5000 bytes give 0.
double megabytes(uintmax_t bytes) { return isi::round_half_even(static_cast<double>(bytes) / 1048576.0, 2); }

// The bytes of the files under `root` (a link to a file counted as the file); a folder that
// refuses its listing is passed over, another listing error ends the count with what it has.
uintmax_t tree_size(platform::FileSystem& files, const fs::path& root) {
  uintmax_t total = 0;
  platform::walk_folder(
      files, root,
      [&](const platform::WalkEntry& e) {
        if (e.kind == platform::FileKind::folder) return true;
        // A link to a folder adds nothing, as is_file refuses it. A file whose size cannot be read
        // counts as 0 and the sum goes on.
        if (e.kind == platform::FileKind::file || (e.kind == platform::FileKind::link && platform::is_file(files, e.path)))
          total += platform::file_size(files, e.path).value_or(0);
        return false;
      },
      platform::WalkUnreadable::skip);
  return total;
}

// The main script's name as a source checkout runs it.
constexpr const char* MAIN_SCRIPT = "tollmark.py";

}  // namespace

std::optional<Json> load_candidate_config(platform::FileSystem& files, const fs::path& path) {
  // Unreadable, wrongly encoded, unparsable and unusable files all end in the same nullopt, so a
  // caller cannot tell them apart.
  auto data = platform::read_file(files, path);
  // The text must come back from valid_utf8 unchanged; a file that would need repair is refused,
  // as is one that starts with a byte order mark.
  if (!data || util::valid_utf8(*data) != *data || data->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::optional<Json> parsed = util::try_parse_json(*data);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& cfg = *parsed;
  bool usable = !util::trim(text_of(cfg, "onyx_root")).empty() || !util::trim(text_of(cfg, "art_source")).empty();
  // Looked at only when neither text setting decided. One non-blank entry is enough: ["", null]
  // stays unusable, ["", "D:\\art"] is usable.
  if (auto it = cfg.find("art_folders"); !usable && it != cfg.end() && it->is_array()) {
    for (const auto& f : *it)
      if (!util::trim(f.is_null() ? "" : (f.is_string() ? f.get<std::string>() : f.dump())).empty()) usable = true;
  }
  return usable ? std::optional<Json>(cfg) : std::nullopt;
}

std::string read_only_db_uri(const fs::path& path) {
  std::string uri = "file:";
  // In a URI, ? starts the query, # the fragment and % an escape, so a raw one would change which
  // file is opened. A single pass keeps the added % signs from being escaped again: C:\50%\a#1.db
  // becomes file:C:\50%25\a%231.db?mode=ro.
  for (char c : path.string()) {
    if (c == '?') uri += "%3f";
    else if (c == '#') uri += "%23";
    else if (c == '%') uri += "%25";
    else uri += c;
  }
  return uri + "?mode=ro";
}

std::optional<Json> summarize_import_candidate(const core::App& app, const std::string& path) {
  const std::string norm = path.empty() ? "" : platform::normalize_path(path);
  const fs::path dir = platform::local_path(norm);
  platform::FileSystem& files = app.files();
  if (norm.empty() || !platform::is_folder(files, dir)) return std::nullopt;
  // This install has a settings file of its own and could pass the check below, so it is ruled out
  // first; otherwise it would be offered as a source for itself.
  if (platform::path_key(app.paths.base_dir.string()) == platform::path_key(norm)) return std::nullopt;
  auto cfg = load_candidate_config(files, dir / "tollmark_config.json");
  if (!cfg) return std::nullopt;

  Json presets = util::get_or(*cfg, "presets", Json::array());
  if (!util::truthy(presets)) presets = Json::array();
  int friendly = 0;
  // Iterating a JSON object visits its values, so presets stored as an array or as an object are
  // both counted. A scalar yields itself once and is skipped.
  for (const auto& p : presets) {
    if (!p.is_object()) continue;
    const std::string name = util::trim(text_of(p, "name"));
    // auto_name is consulted only when raw_name is empty. A preset is friendly when its name
    // differs from the automatic one: "Window film" over "GLS_720" counts, "GLS_720" over "GLS_720
    // " does not. With no automatic name, a non-blank name counts.
    std::string automatic = text_of(p, "raw_name");
    if (automatic.empty()) automatic = text_of(p, "auto_name");
    if (!name.empty() && name != util::trim(automatic)) ++friendly;
  }
  // art_source counts as one folder only when art_folders is missing, empty or no array: three
  // art_folders plus an art_source give 3, not 4.
  size_t art = 0;
  if (auto it = cfg->find("art_folders"); it != cfg->end() && it->is_array() && !it->empty())
    art = it->size();
  else if (util::truthy(util::get_or(*cfg, "art_source")))
    art = 1;

  // The keys are all set here, so a reader finds the same fields whatever the folder lacks.
  // import_install reads path and pdfs_mb back from this record.
  Json rec = {{"path", norm},
              {"onyx_root", text_of(*cfg, "onyx_root")},
              {"art_folder_count", art},
              {"preset_count", presets.is_array() || presets.is_object() ? presets.size() : 0},
              {"friendly_preset_count", friendly},
              {"job_count", 0},
              {"newest_job_date", ""},
              {"db_size_mb", 0},
              {"has_pdfs", false},
              {"pdfs_mb", 0},
              {"has_uninstaller", false},
              {"uninstaller_path", ""}};

  const fs::path db = dir / "tollmark_jobs.db";
  if (platform::is_file(files, db)) {
    // The size comes from the file system, so it is filled in even when the query below fails.
    if (const std::optional<uint64_t> size = platform::file_size(files, db)) rec["db_size_mb"] = megabytes(*size);
    try {
      core::OpenOptions ro{false, true, false, true, core::BUSY_TIMEOUT_MS};
      core::Connection c(read_only_db_uri(db), ro);
      // An aggregate query gives one row even for an empty table: n is 0 and newest is NULL, which
      // leaves newest_job_date as empty text.
      auto row = c.query_one("SELECT COUNT(*) AS n, MAX(timestamp) AS newest FROM jobs");
      if (row) {
        if (!(*row)["n"].is_null()) rec["job_count"] = (*row)["n"];
        // A timestamp that is not text is stored as its JSON text, so the field stays a string.
        if (!(*row)["newest"].is_null()) rec["newest_job_date"] = (*row)["newest"].is_string() ? (*row)["newest"] : Json((*row)["newest"].dump());
      }
    } catch (const std::exception&) {
      // Not a database, no jobs table, locked: the two job fields keep their defaults.
    }
  }
  const fs::path pdfs = dir / "ProcessedPDFs";
  if (platform::is_folder(files, pdfs)) {
    rec["has_pdfs"] = true;
    rec["pdfs_mb"] = megabytes(tree_size(files, pdfs));
  }
  // The folder itself goes first, then its parent, since an install can sit one level down, as the
  // second known scan folder does. The first match wins.
  for (const fs::path& d : {dir, dir.parent_path()}) {
    if (platform::is_file(files, d / UNINSTALLER_NAME)) {
      rec["has_uninstaller"] = true;
      rec["uninstaller_path"] = (d / UNINSTALLER_NAME).string();
      break;
    }
  }
  return rec;
}

std::vector<std::string> import_known_scan_dirs() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    return v ? v : "";
  };
  auto join = [](std::string a, const std::string& b) { return (a.ends_with("\\") ? a : a + "\\") + b; };
  std::vector<std::string> dirs{"C:\\Quarvel\\TollmarkBeta", "C:\\Quarvel\\TollmarkBeta\\Quarvel Tollmark Beta"};
  if (!env("LOCALAPPDATA").empty()) dirs.push_back(join(join(env("LOCALAPPDATA"), "Programs"), "Quarvel"));
  std::string home = env("USERPROFILE");
  if (home.empty()) home = env("HOME");
  dirs.push_back(join(join(home, "Desktop"), "Tollmark"));
  dirs.push_back(join(join(home, "Desktop"), "Tollmark-build"));
  for (const char* d : {"C:\\Tollmark", "C:\\KORVA\\Tollmark", "C:\\Quarvel\\Tollmark"}) dirs.push_back(d);
  for (const auto& piece : util::split(env("QUARVEL_IMPORT_SCAN_DIRS"), ';'))
    if (!util::trim(piece).empty()) dirs.push_back(piece);
  return dirs;
}

std::string import_folder_from_process_ref(platform::FileSystem& files, const std::string& ref) {
  std::string t = util::trim(ref);
  while (!t.empty() && t.front() == '"') t.erase(0, 1);
  while (!t.empty() && t.back() == '"') t.pop_back();
  if (t.empty()) return "";
  // The match cannot cross a quote, so in "C:\Py\python.exe" "D:\src\tollmark.py" the
  // interpreter's path is passed over and the result is D:\src. The pattern is built once, on the
  // first call.
  static const isi::TextPattern script("[A-Za-z]:\\\\[^\"]*?" + isi::TextPattern::escape(MAIN_SCRIPT), true);
  if (auto m = script.search(t)) {
    std::string found = t.substr(m->start, m->end - m->start);
    size_t slash = found.find_last_of("\\/");
    return slash == std::string::npos ? "" : found.substr(0, slash);
  }
  // A command line with arguments after the executable fails this test. Whether the folder holds
  // an install is left to the summary.
  if (util::to_lower(t).ends_with(".exe") && platform::is_file(files, platform::local_path(t))) {
    size_t slash = t.find_last_of("\\/");
    return slash == std::string::npos ? "" : t.substr(0, slash);
  }
  return "";
}

std::vector<std::string> import_scan_running_processes(platform::FileSystem& files) {
  std::vector<std::string> out;
  platform::RunOptions opt;
  opt.timeout_s = 10.0;
  auto r = platform::run_tool("wmic", {"process", "where",
                                       std::string("name like 'Quarvel%' or commandline like '%") + MAIN_SCRIPT + "%'",
                                       "get", "ExecutablePath,CommandLine", "/format:list"},
                              opt);
  if (!r.ok()) return out;  // no process list: the known folders are still searched
  std::string exe, cmd;
  // Both values are cleared after use, so a process that lacks one does not inherit it from the
  // process before.
  auto flush = [&] {
    for (const auto& ref : {exe, cmd})
      if (auto folder = import_folder_from_process_ref(files, ref); !folder.empty()) out.push_back(folder);
    exe.clear();
    cmd.clear();
  };
  // A line ending of CR CR LF turns into two line breaks here, so flush may run between the two
  // fields of one process. That loses nothing, because each reference is resolved by itself.
  std::string text = util::replace_all(util::valid_utf8(r.out), "\r\n", "\n");
  text = util::replace_all(text, "\r", "\n");
  for (const auto& raw : util::split(text, '\n')) {
    std::string line = util::trim(raw);
    if (line.empty()) flush();
    else if (line.starts_with("ExecutablePath=")) exe = util::trim(line.substr(15));
    else if (line.starts_with("CommandLine=")) cmd = util::trim(line.substr(12));
  }
  // The last process may have no blank line after it. With nothing pending this adds nothing.
  flush();
  return out;
}

Json find_previous_installs(const core::App& app) {
  std::vector<std::string> dirs = import_known_scan_dirs();
  for (auto& d : import_scan_running_processes(app.files())) dirs.push_back(std::move(d));
  std::set<std::string> seen;
  Json out = Json::array();
  for (const auto& d : dirs) {
    if (d.empty()) continue;
    const std::string norm = platform::normalize_path(d);
    // The first occurrence keeps its place, so known folders come before those found through
    // processes.
    if (norm.empty() || !seen.insert(norm).second) continue;
    try {
      // One folder that throws is logged and left out; the remaining ones are still summarized.
      if (auto rec = summarize_import_candidate(app, norm)) out.push_back(*rec);
    } catch (const std::exception& e) {
      log::warning("Import scan: failed to summarize candidate " + norm + ": " + e.what());
    }
  }
  return out;
}

}  // namespace tollmark::setup
