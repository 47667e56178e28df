// Finding a job's ripped files by every name they may carry.
#include "parts/printer_isi_files.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "parts/part_printer_folder.hpp"
#include "parts/printer_folders.hpp"
#include "net/folder_probe.hpp"
#include "net/net_paths.hpp"
#include "net/preset_code.hpp"
#include "platform/containment.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "isi/isi_naming.hpp"
#include "isi/media_types.hpp"
#include "isi/rip_tokens.hpp"
#include "util/text.hpp"

namespace tollmark::parts {

namespace {

// A missing or null field as "", any other value as the settings read names.
std::string field_text(const Json& row, const char* key) { return isi::value_text(util::get_or(row, key)); }

// Judges the text alone, in any letter case; whether the file exists is tested separately.
bool is_isi_name(const std::string& path) { return util::to_lower(path).ends_with(".isi"); }

// False both when the file is absent and when the look at it fails; `look_failed` tells the two
// apart.
bool is_regular_file(core::App& app, const std::string& path) {
  return platform::is_file(app.files(), platform::local_path(path));
}

// The look at `path` failed for another reason than its absence (a disk or share that errors).
bool look_failed(core::App& app, const std::string& path) {
  return platform::look_fails(app.files(), platform::local_path(path));
}

// `path` lies in one of `folders` by its text alone (for a path whose folder cannot be looked at).
bool named_in_folders(const std::string& path, const std::vector<std::string>& folders) {
  // Both sides are normalized as text first, so that ".." components are folded away before the
  // comparison without touching the disk.
  const std::string plain = platform::local_path(path).lexically_normal().string();
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return !folder.empty() && platform::lies_within(plain, platform::local_path(folder).lexically_normal().string(), false);
  });
}

}  // namespace

std::vector<std::string> json_path_list(const Json& raw) {
  std::vector<std::string> out;
  // Null and empty items are dropped here, so callers get no blank paths from a split list.
  for (const auto& item : db::json_list(raw))
    if (util::truthy(item)) out.push_back(isi::value_text(item));
  return out;
}

std::vector<Json> parse_scan_code_entries(const Json& raw) {
  std::vector<Json> out;
  const std::string text = raw.is_string() ? raw.get<std::string>() : isi::value_text(raw);
  if (text.empty()) return out;
  // Text that does not parse as JSON is taken as a plain code. Text that parses to a JSON string
  // loses its quotes: "A1" in quotes gives the code A1.
  Json decoded = raw.is_string() ? util::lenient_parse(text).value_or(Json(text)) : raw;
  if (decoded.is_array()) {
    // From the list ["A1 ", " ", {"code": ""}] one entry {code: A1} remains. Objects are kept
    // whole with their other fields and their code untrimmed, so a reader of `code` has to trim
    // it.
    for (const auto& item : decoded) {
      if (item.is_object() && util::truthy(util::get_or(item, "code")))
        out.push_back(item);
      else if (item.is_string() && !util::trim(item.get<std::string>()).empty())
        out.push_back(Json{{"code", util::trim(item.get<std::string>())}});
    }
    // A list ends here even when no item qualified; otherwise its own JSON text would be taken for
    // a code below.
    return out;
  }
  const std::string code = util::trim(decoded.is_string() ? decoded.get<std::string>() : isi::value_text(decoded));
  if (!code.empty()) out.push_back(Json{{"code", code}});
  return out;
}

// The order matters to `resolve_job_printer_isi_paths`, which tries the paths in turn; a path
// listed twice does no harm there, as found files are kept once.
std::vector<std::string> job_recorded_isi_paths(const Json& job) {
  std::vector<std::string> out;
  if (std::string isi = field_text(job, "isi_path"); !isi.empty()) out.push_back(isi);
  for (auto& p : json_path_list(util::get_or(job, "split_isi_paths"))) out.push_back(std::move(p));
  return out;
}

// Status is not filtered, so a row whose copy failed can give a path too. Callers must check the
// disk, as `offer` does.
std::vector<std::string> job_hmi_copy_paths(core::App& app, const std::string& job_id) {
  std::vector<std::string> out;
  if (job_id.empty()) return out;
  core::Connection conn = db::get_db(app);
  auto st = conn.prepare(
      "SELECT actual_path FROM job_artifacts WHERE job_id = ? AND role = 'hmi_copy' AND "
      "COALESCE(actual_path, '') != '' ORDER BY page_num");
  st.bind(1, job_id);
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// Builds every path the job's files may have and passes it to `offer`, which keeps those that
// exist in a configured folder. The order of the tries is the order of the result: recorded files
// first, then the recorded copies, then the scan-code names.
std::pair<std::vector<std::string>, std::string> resolve_job_printer_isi_paths(core::App& app, const Json& job) {
  const std::vector<std::string> allowed = configured_isi_printer_folders(app);
  if (allowed.empty()) return {{}, "No ISI printer/parts folder is configured"};
  const std::string part_folder = isi_printer_folder_for_job(app, job);
  const std::vector<std::string> recorded = job_recorded_isi_paths(job);
  const std::string part = field_text(job, "category");
  const std::string resolution = field_text(job, "resolution");
  const Json cfg = app.settings.snapshot();
  // The default template applies when the key is absent; a key that is present is used with
  // whatever value it holds.
  const std::string tmpl = cfg.contains("isi_naming_template") ? isi::value_text(cfg["isi_naming_template"])
                                                               : std::string(isi::DEFAULT_ISI_NAMING_TEMPLATE);
  const std::string preset_code = net::preset_code_for_job(app, field_text(job, "preset_name"), resolution);

  std::vector<std::string> found;
  // The single gate for the result. The text tests for the name, for duplicates and for
  // containment run first, so that the disk is asked just for paths that could be accepted.
  auto offer = [&](const std::string& path) {
    if (path.empty()) return;
    const std::string form = absolute_folder_form(path);
    if (!is_isi_name(form) || std::find(found.begin(), found.end(), form) != found.end()) return;
    // A recorded path outside the printer folders, such as one in the RIP's output folder, is
    // turned away here. That is why its name is also tried in the printer folders below.
    const bool inside = std::any_of(allowed.begin(), allowed.end(),
                                    [&](const std::string& f) { return path_is_inside_folder(form, f); });
    if (inside && is_regular_file(app, form)) found.push_back(form);
  };

  // The job's own part folder goes first so that its files lead the result. It may come up again
  // among the allowed folders; `offer` then drops the repeat. Being in this list does not exempt
  // it from the containment test.
  std::vector<std::string> folders{part_folder};
  folders.insert(folders.end(), allowed.begin(), allowed.end());
  for (const auto& path : recorded) {
    if (path.empty() || !is_isi_name(path)) continue;
    // A file may stand in a printer folder under its recorded name, under that name without the
    // rip token, or under the name the template gives it, so all three are tried in each folder.
    const std::string name = isi::last_path_component(path);
    const std::string token_free = isi::strip_rip_token_from_name(name);
    const std::string templated = isi::render_isi_target_name(tmpl, name, resolution, part, std::nullopt, preset_code);
    offer(path);
    for (const auto& folder : folders) {
      offer(net::join_folder_path(folder, name));
      // Skipped when removing the token changed nothing, which saves a second try of the same
      // path.
      if (!token_free.empty() && token_free != name) offer(net::join_folder_path(folder, token_free));
      if (!templated.empty()) offer(net::join_folder_path(folder, templated));
    }
  }
  for (const auto& p : job_hmi_copy_paths(app, field_text(job, "id"))) offer(p);

  const Json scan_code = util::get_or(job, "scan_code");
  const std::string scan_folder = util::get_text(cfg, "scan_code_folder");
  const std::string scan_part = util::get_text(util::get_or(cfg, "scan_code_part_map", Json::object()), part);
  // Needs both the scan folder and the job's part in the map. The folder is also among the
  // configured printer folders, so its files can pass the containment test.
  if (!scan_folder.empty() && !scan_part.empty()) {
    for (const auto& entry : parse_scan_code_entries(scan_code)) {
      const std::string code = util::trim(isi::value_text(util::get_or(entry, "code")));
      // Code "4711" with mapped part "B" gives "4711-B-1.isi" in the scan folder; no number other
      // than 1 is tried.
      if (!code.empty()) offer(net::join_folder_path(scan_folder, code + "-" + scan_part + "-1.isi"));
    }
  }
  if (recorded.empty() && isi::value_text(scan_code).empty()) return {{}, "No ISI file is recorded for this job yet"};
  // Paths come with an empty message and a message comes with no paths, so a caller can test
  // either one.
  if (!found.empty()) return {found, ""};
  return {{}, "No matching ISI file was found in the configured printer/parts folders"};
}

// Collects by two routes. Recorded paths and files of the same name must carry the job's token in
// their name; copies from the artifact rows need no token, because the row ties them to the job,
// but must lie in a printer folder. The set merges files found by both.
std::set<std::string> job_isi_files(core::App& app, const Json& row) {
  const std::string job_id = field_text(row, "id");
  const std::string token = util::to_lower(isi::rip_token(job_id));
  std::vector<std::string> recorded;
  if (std::string isi = field_text(row, "isi_path"); !isi.empty()) recorded.push_back(isi);
  for (const auto& item : db::json_list(util::get_or(row, "split_isi_paths")))
    if (util::truthy(item)) recorded.push_back(isi::value_text(item));

  // Folder entries are compared with these names exactly, letter case included.
  std::set<std::string> base_names;
  for (const auto& p : recorded) base_names.insert(isi::last_path_component(p));
  const std::vector<std::string> printer_folders = configured_isi_printer_folders(app);
  // Unlike the search above, this also covers the RIP's output folder, where a ripped file may
  // still stand.
  std::vector<std::string> search;
  if (std::string out = util::get_text(app.settings.snapshot(), "isi_output_folder"); !out.empty())
    search.push_back(out);
  search.insert(search.end(), printer_folders.begin(), printer_folders.end());

  std::set<std::string> candidates;
  // Recorded paths are candidates wherever they lie, so they are checked even if their folder is
  // not searched.
  for (const auto& p : recorded) candidates.insert(absolute_folder_form(p));
  for (const auto& folder : search) {
    // With no recorded name a listing could match nothing. A folder not reported ready is passed
    // over, so same-named files in it are missing from this result.
    if (folder.empty() || base_names.empty() || !net::folder_ready(app, folder)) continue;
    // A folder that cannot be listed in full gives the names read before the failure.
    std::vector<platform::FolderEntry> entries;
    (void)app.files().list_folder(platform::local_path(folder), entries);
    for (const auto& entry : entries) {
      const std::string& name = entry.name;
      if (base_names.count(name)) candidates.insert(absolute_folder_form(net::join_folder_path(folder, name)));
    }
  }
  std::set<std::string> found;
  // A matching file name is not enough, since another job's file can share it; the token in the
  // name decides. Both sides are lower-cased for the comparison.
  for (const auto& c : candidates)
    if (is_regular_file(app, c) && util::to_lower(isi::last_path_component(c)).find(token) != std::string::npos)
      found.insert(c);

  core::Connection conn = db::get_db(app);
  auto st = conn.prepare(
      "SELECT actual_path FROM job_artifacts WHERE job_id = ? AND role = 'hmi_copy' AND status = 'copied'");
  st.bind(1, job_id);
  while (st.step()) {
    const std::string path = util::trim(st.get_text(0));
    if (path.empty() || !is_isi_name(path)) continue;
    // Three outcomes: a file that is there must lie in a printer folder after links are resolved,
    // one that is absent is left out, and one that cannot be looked at is judged by its text,
    // since resolving it would need the same failing disk.
    if (is_regular_file(app, path)) {
      // Following links keeps out a path that reads as inside a printer folder but leads
      // elsewhere.
      if (resolved_path_in_folders(app.files(), path, printer_folders)) found.insert(absolute_folder_form(path));
    } else if (look_failed(app, path) && named_in_folders(path, printer_folders)) {
      // A copy its folder would not let us look at (a share that errors) stays among the job's
      // files: what is done with them next fails on it and names it as staying, never taking it
      // for one already gone.
      found.insert(absolute_folder_form(path));
    }
  }
  return found;
}

}  // namespace tollmark::parts
