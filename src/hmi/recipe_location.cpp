/*
 * Finds the recipe file that governs a ripped file and returns its values in a record.
 * effective_recipe settles the file, part folder and resolution from a job and passes them to
 * effective_recipe_for_isi, which also takes bare paths. That function looks beside the file first
 * and then in the part's default folder, reading what it finds with read_hmi_recipe. Where a
 * folder does not answer or a recipe file cannot be read, the record carries an extra unread
 * field, which sets it apart from one where no recipe was found.
 */
#include "hmi/recipe_location.hpp"

#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "hmi/hmi_paths.hpp"
#include "hmi/recipe_reader.hpp"
#include "isi/isi_header.hpp"
#include "isi/text_pattern.hpp"
#include "net/folder_probe.hpp"
#include "parts/part_printer_folder.hpp"
#include "parts/printer_isi_files.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::hmi {

namespace fs = std::filesystem;

namespace {

const isi::TextPattern& default_name_pattern() {
  static const isi::TextPattern p(R"(^(\d+(?:\.\d+)?)x(\d+(?:\.\d+)?)_(.+)\.xml$)", true);
  return p;
}

bool is_file(platform::FileSystem& files, const std::string& path) {
  return platform::is_file(files, platform::local_path(path));
}

// The names in `folder`; `err` set when it cannot be listed (the names read before the failure
// are still given).
std::vector<std::string> list_names(platform::FileSystem& files, const std::string& folder, std::error_code& err) {
  std::vector<platform::FolderEntry> entries;
  err = files.list_folder(platform::local_path(folder), entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& e : entries) names.push_back(std::move(e.name));
  return names;
}

// Zero counts as no resolution, so that callers go on to their next source for it.
std::optional<double> positive(std::optional<double> v) {
  if (v && *v != 0) return v;
  return std::nullopt;
}

std::optional<double> job_number(const Json& job, const char* key) {
  const Json v = util::get_or(job, key);
  if (v.is_number()) return positive(v.get<double>());
  return std::nullopt;
}

Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string last_component(const std::string& path) {
  const std::string norm = platform::normalize_path(path);
  const auto p = norm.find_last_of("/\\");
  return p == std::string::npos ? norm : norm.substr(p + 1);
}

std::string folder_of(const std::string& path) {
  const auto p = path.find_last_of("/\\");
  if (p == std::string::npos) return "";
  // Keeps the root: /a.isi gives / and not an empty text, which would mean no folder.
  if (p == 0) return path.substr(0, 1);
  return path.substr(0, p);
}

std::string join_path_text(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  const bool windows = a.find('\\') != std::string::npos && a.find('/') == std::string::npos;
  if (windows) return win_join(a, b);
  return a.back() == '/' ? a + b : a + "/" + b;
}

std::string job_recipe_isi(core::App& app, const Json& job) {
  // An adopted job is settled here, even with both paths empty; it does not fall through to the
  // copies in the printer folder.
  if (util::truthy(util::get_or(job, "adopted"))) {
    for (const char* key : {"adopted_path", "isi_path"}) {
      const std::string v = util::get_text(job, key);
      if (!v.empty()) return v;
    }
    return "";
  }
  const auto copies = parts::job_hmi_copy_paths(app, util::get_text(job, "id"));
  return copies.empty() ? "" : copies.front();
}

std::optional<std::string> artwork_recipe_path(platform::FileSystem& files, const std::string& isi_path) {
  const std::string folder = folder_of(isi_path);
  const auto sep = isi_path.find_last_of("/\\");
  const std::string name = sep == std::string::npos ? isi_path : isi_path.substr(sep + 1);
  const auto dot = name.rfind('.');
  // Only the last extension goes: a.b.isi gives a.b. A dot in first place does not start an
  // extension, so such a name is kept whole.
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  for (const char* ext : {".XML", ".xml"}) {
    const std::string candidate = join_path_text(folder, stem + ext);
    if (is_file(files, candidate)) return candidate;
  }
  std::error_code err;
  // Reached when neither usual spelling exists. Comparing in lower case also finds .Xml, and a
  // stem whose letters differ in case on a file system that tells them apart.
  const std::string want = util::to_lower(stem + ".xml");
  for (const auto& n : list_names(files, folder.empty() ? "." : folder, err))
    if (util::to_lower(n) == want) return join_path_text(folder, n);
  return std::nullopt;
}

std::optional<std::string> part_default_recipe_path(platform::FileSystem& files, const std::string& part_folder,
                                                    std::optional<double> hdpi, std::optional<double> vdpi, bool* unread) {
  hdpi = positive(hdpi);
  vdpi = positive(vdpi);
  if (part_folder.empty() || !hdpi || !vdpi) return std::nullopt;
  std::string first = last_component(part_folder);
  if (const auto sp = first.find(' '); sp != std::string::npos) first = first.substr(0, sp);
  const std::string folder = join_path_text(part_folder, first + "_DefaultRecipes");
  std::error_code err;
  const auto names = list_names(files, folder, err);
  // A folder that does not exist means that the part has no defaults; another failure leaves that
  // open, which the caller learns through unread.
  if (err) {
    if (unread && !platform::names_nothing(err)) *unread = true;
    return std::nullopt;
  }
  std::optional<std::string> best;
  double best_sum = 0;
  for (const auto& n : names) {
    const auto m = default_name_pattern().search(n);
    if (!m || util::to_lower(m->group(3)) != util::to_lower(first)) continue;
    const auto h = util::parse_double(m->group(1)), v = util::parse_double(m->group(2));
    if (!h || !v) continue;
    const double dh = std::abs(*h - *hdpi), dv = std::abs(*v - *vdpi);
    if (dh > RECIPE_DPI_TOLERANCE || dv > RECIPE_DPI_TOLERANCE) continue;
    // The nearest resolution wins. For 600x600, files named 600x600.008 and 600x600.005 both pass
    // the tolerance, and the second is taken with a sum of 0.005 against 0.008. On a tie the first
    // one listed stays.
    if (!best || dh + dv < best_sum) best = n, best_sum = dh + dv;
  }
  if (!best) return std::nullopt;
  return join_path_text(folder, *best);
}

Json effective_recipe_for_isi(core::App& app, const std::string& isi_path, const std::string& part_folder_in,
                              std::optional<double> hdpi, std::optional<double> vdpi) {
  // The fields are set up before the first early return, so callers find them in each record, null
  // where nothing was found. unread is added only when it applies.
  Json rec = Json::object();
  rec["source"] = "none";
  rec["file"] = nullptr;
  rec["values"] = nullptr;
  rec["read_at"] = util::now_utc_iso();
  rec["isi"] = isi_path.empty() ? Json(nullptr) : Json(isi_path);
  for (const char* k : {"hdpi", "vdpi", "artwork_file", "artwork_uses_part_default", "part_default_file"})
    rec[k] = nullptr;
  if (isi_path.empty()) return rec;

  std::string part_folder = part_folder_in;
  if (part_folder.empty()) {
    std::error_code ec;
    part_folder = fs::absolute(platform::local_path(isi_path), ec).parent_path().string();
  }
  if (part_folder.empty()) return rec;
  // A part folder that does not answer is no folder without a recipe: told as unread.
  if (!net::folder_ready(app, part_folder)) {
    rec["unread"] = true;
    return rec;
  }

  hdpi = positive(hdpi);
  vdpi = positive(vdpi);
  // The header is read only when a figure is missing, and fills just that one; a figure from the
  // caller stands.
  if (!hdpi || !vdpi) {
    std::optional<isi::IsiHeader> header;
    if (is_file(app.files(), isi_path)) header = isi::parse_isi_header(app.files(), platform::local_path(isi_path), app.settings);
    if (!hdpi && header) hdpi = positive(header->hdpi);
    if (!vdpi && header) vdpi = positive(header->vdpi);
  }
  rec["hdpi"] = opt_json(hdpi);
  rec["vdpi"] = opt_json(vdpi);

  // A recipe file that is there but cannot be read (a share that errors, refuses this PC) is no
  // missing recipe: the record is told unread.
  const auto unreadable = [&](const std::string& path) { return platform::read_fails(app.files(), platform::local_path(path)); };
  const auto art_path = artwork_recipe_path(app.files(), isi_path);
  const auto art = art_path ? read_hmi_recipe(app.files(), *art_path) : std::nullopt;
  // read_hmi_recipe also gives nothing for a file that is no recipe, and then the part default is
  // tried. A file that cannot be read might have overridden the default, so the search stops here
  // instead of naming a default that may not apply.
  if (art_path && !art && unreadable(*art_path)) {
    rec["unread"] = true;
    return rec;
  }
  if (art) {
    rec["artwork_file"] = *art_path;
    rec["artwork_uses_part_default"] = (*art)["use_part_default"];
  }
  bool defaults_unread = false;
  const auto default_path = part_default_recipe_path(app.files(), part_folder, hdpi, vdpi, &defaults_unread);
  rec["part_default_file"] = default_path ? Json(*default_path) : Json(nullptr);
  // Only an explicit false selects the artwork recipe. With the flag true, missing or not
  // understood, the part default is tried, and the artwork's values are not used even if no
  // default is found.
  if (art && (*art)["use_part_default"].is_boolean() && !(*art)["use_part_default"].get<bool>()) {
    rec["source"] = "artwork";
    rec["file"] = *art_path;
    rec["values"] = (*art)["values"];
    return rec;
  }
  if (default_path) {
    if (const auto def = read_hmi_recipe(app.files(), *default_path)) {
      rec["source"] = "part_default";
      rec["file"] = *default_path;
      rec["values"] = (*def)["values"];
    } else if (unreadable(*default_path)) {
      defaults_unread = true;
    }
  }
  if (defaults_unread && rec["source"] == "none") rec["unread"] = true;
  return rec;
}

Json effective_recipe(core::App& app, const Json& job) {
  const std::string isi = job_recipe_isi(app, job);
  const std::string part_folder = parts::isi_printer_folder_for_job(app, job);
  std::optional<isi::IsiHeader> header;
  if (!isi.empty() && is_file(app.files(), isi)) header = isi::parse_isi_header(app.files(), platform::local_path(isi), app.settings);
  std::optional<double> hdpi = header ? positive(header->hdpi) : std::nullopt;
  std::optional<double> vdpi = header ? positive(header->vdpi) : std::nullopt;
  // The file's header takes precedence over the figures stored with the job, which fill in each
  // axis that the header lacks.
  if (!hdpi) hdpi = job_number(job, "isi_hdpi");
  if (!vdpi) vdpi = job_number(job, "isi_vdpi");
  return effective_recipe_for_isi(app, isi, part_folder, hdpi, vdpi);
}

}  // namespace tollmark::hmi
