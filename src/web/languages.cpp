/*
 * Finds the translations folder, checks its manifest and loads one table per listed language into
 * app.i18n. load_translations drives this: translations_dir picks the folder,
 * read_languages_manifest returns a checked manifest or the fallback, and languages whose file
 * fails are taken off the lists. Separately, it reports resources in the program folder that are
 * passed over for the bundled copy. Problems with files end in log lines, so a broken translation
 * does not stop the load.
 */
#include "web/languages.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"

namespace tollmark::web {
namespace fs = std::filesystem;

namespace {

struct BundleResource {
  const char* name;
  // Selects the test used for both copies: is_folder when true, is_file when false.
  bool folder;
};
// Resources whose bundle copy wins over the program folder's copy.
constexpr BundleResource BUNDLE_FIRST_RESOURCES[] = {
    {"translations", true}, {"templates", true}, {"autoprep_module/frontend", true}, {"ZondICCFullSet.OQS", false}};

// Compares plain ASCII ranges, so the result does not depend on the process locale.
bool lower_ascii(char c) { return c >= 'a' && c <= 'z'; }
bool alnum_ascii(char c) { return lower_ascii(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An empty list passes.
bool is_text_list(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
}

bool contains_text(const Json& list, const std::string& code) {
  return std::any_of(list.begin(), list.end(), [&](const Json& e) { return e.is_string() && e.get<std::string>() == code; });
}

Json without(const Json& list, const std::string& code) {
  Json out = Json::array();
  for (const auto& e : list) {
    if (!(e.is_string() && e.get<std::string>() == code)) out.push_back(e);
  }
  return out;
}

// Reads a UTF-8 JSON file strictly (a byte-order mark is refused). Throws with the reason.
Json read_json_strict(platform::FileSystem& files, const fs::path& path) {
  std::string bytes;
  if (const std::error_code ec = platform::read_whole_file(files, path, bytes)) {
    throw std::runtime_error(ec.message() + ": '" + path.string() + "'");
  }
  // Tested before parsing, so a file with the mark is refused whatever the parser would do with
  // it.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) throw std::runtime_error("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  try {
    return util::parse_json(bytes);
  } catch (const Json::exception& e) {
    throw std::runtime_error(e.what());
  }
}

// Returns the first problem found, or "" for a good manifest. The order matters: each list is
// proved to hold only texts before its elements are read as texts, which would throw on anything
// else.
std::string manifest_error(const Json& m) {
  if (!m.is_object()) return "not a JSON object";
  auto src = m.find("source");
  if (src == m.end() || !src->is_string()) return "'source' must be a string";
  auto offered = m.find("offered");
  if (offered == m.end() || !is_text_list(*offered)) return "'offered' must be a list of strings";
  if (!contains_text(*offered, src->get<std::string>())) return "'source' must be included in 'offered'";
  // `hidden` may be missing and then counts as empty; `source` and `offered` are required.
  Json hidden = util::get_or(m, "hidden", Json::array());
  if (!is_text_list(hidden)) return "'hidden' must be a list of strings";
  for (const auto& h : hidden) {
    if (contains_text(*offered, h.get<std::string>())) return "a code cannot be in both 'offered' and 'hidden'";
  }
  const Json* lists[] = {&*offered, &hidden};
  for (const Json* list : lists) {
    for (const auto& c : *list) {
      // The codes later become file names in the translations folder, so this check also keeps
      // path separators and dots out of those names.
      if (!is_language_code(c.get<std::string>())) return "invalid language code: '" + c.get<std::string>() + "'";
    }
  }
  return {};
}

}  // namespace

// Meets the same rules as a checked manifest, so callers can read the three members without
// testing them.
Json fallback_languages() {
  return Json{{"source", "en"}, {"offered", Json::array({"en"})}, {"hidden", Json::array()}};
}

// Two or three lower-case letters, then optionally a hyphen and at least one letter or digit.
// "de", "fil" and "pt-BR" pass; "d", "DE", "de-", "de_AT" and "pt-BR-x" do not.
bool is_language_code(std::string_view code) {
  size_t i = 0;
  while (i < code.size() && lower_ascii(code[i])) ++i;
  if (i < 2 || i > 3) return false;
  if (i == code.size()) return true;
  if (code[i] != '-' || i + 1 == code.size()) return false;
  return std::all_of(code.begin() + static_cast<long>(i) + 1, code.end(), alnum_ascii);
}

std::optional<fs::path> frozen_bundle_dir(const core::App& app) {
  // A resource folder that is unset or the same as the program folder means there is no separate
  // bundle.
  if (app.paths.resource_dir.empty() || app.paths.resource_dir == app.paths.base_dir) return std::nullopt;
  return app.paths.resource_dir;
}

fs::path translations_dir(const core::App& app) {
  if (auto bundle = frozen_bundle_dir(app))
    if (platform::is_folder(app.files(), *bundle / "translations")) return *bundle / "translations";
  // This folder is returned without a test; load_translations checks that it exists.
  return app.paths.base_dir / "translations";
}

Json read_languages_manifest(platform::FileSystem& files, const fs::path& tdir) {
  const fs::path path = tdir / LANGUAGES_MANIFEST;
  std::string message;
  try {
    Json m = read_json_strict(files, path);
    message = manifest_error(m);
    if (message.empty()) {
      // Copies just the three known members, so `hidden` is present for callers even when the file
      // leaves it out.
      return Json{{"source", m["source"]},
                  {"offered", m["offered"]},
                  {"hidden", util::get_or(m, "hidden", Json::array())}};
    }
  } catch (const std::exception& e) {
    message = e.what();
  }
  log::error("Failed to read languages manifest " + path.string() + ": " + message);
  return fallback_languages();
}

void load_translations(core::App& app) {
  auto& i18n = app.i18n;
  // Cleared first, so the early return below leaves no old tables behind. Nothing here takes a
  // lock; run this before other threads read the tables.
  i18n.translations = {};
  const fs::path tdir = translations_dir(app);
  Json langs = read_languages_manifest(app.files(), tdir);
  // Stored now for the early return below, and again after the loop without the languages that
  // failed.
  i18n.languages = langs;
  if (!platform::is_folder(app.files(), tdir)) {
    log::warning("Translations directory not found: " + tdir.string());
    return;
  }
  std::vector<std::string> wanted;
  for (const char* list : {"offered", "hidden"}) {
    for (const auto& c : langs[list]) wanted.push_back(c.get<std::string>());
  }
  const std::string source = langs["source"].get<std::string>();
  std::map<std::string, Json> tables;
  for (const auto& code : wanted) {
    const fs::path file = tdir / (code + ".json");
    try {
      // The right side is evaluated first, so a file that throws leaves no empty table in the map.
      // That matters because language_selectable takes the mere presence of an entry as loaded.
      tables[code] = read_json_strict(app.files(), file);
      log::info("Loaded translations: " + code);
    } catch (const std::exception& e) {
      log::error("Failed to load translation " + file.string() + ": " + e.what());
      // The source language stays in `offered` even when its file fails, so the rule that
      // `offered` includes the source still holds. Another language is removed and can no longer
      // be chosen.
      if (code != source && contains_text(langs["offered"], code)) langs["offered"] = without(langs["offered"], code);
      if (contains_text(langs["hidden"], code)) langs["hidden"] = without(langs["hidden"], code);
    }
  }
  i18n.languages = langs;
  i18n.translations = std::move(tables);

  std::vector<platform::FolderEntry> entries;
  app.files().list_folder(tdir, entries);  // a folder that cannot be listed has no file to tell of
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0 || name == LANGUAGES_MANIFEST) continue;
    const std::string code = name.substr(0, name.size() - 5);
    // `wanted` still holds the codes whose files failed, so those are not also reported as
    // unlisted.
    if (std::find(wanted.begin(), wanted.end(), code) == wanted.end())
      log::info("Ignoring " + name + ": not listed in languages.json");
  }
}

std::vector<fs::path> stale_frozen_overrides(const core::App& app) {
  std::vector<fs::path> stale;
  auto bundle = frozen_bundle_dir(app);
  if (!bundle) return stale;
  for (const auto& r : BUNDLE_FIRST_RESOURCES) {
    const fs::path local = app.paths.base_dir / r.name;
    const fs::path bundled = *bundle / r.name;
    platform::FileSystem& files = app.files();
    // A local copy matters only when the bundle has one of the same kind; without a bundled
    // counterpart nothing is reported.
    bool both = r.folder ? platform::is_folder(files, local) && platform::is_folder(files, bundled)
                         : platform::is_file(files, local) && platform::is_file(files, bundled);
    if (!both) continue;
    fs::path a, b;
    // Links are resolved before comparing, so a local folder that links to the bundled one is not
    // stale. When either path cannot be resolved, the resource is skipped.
    if (files.real_path(local, a) || files.real_path(bundled, b)) continue;
    if (a != b) stale.push_back(local);
  }
  return stale;
}

// Only logs; the stale copies stay on disk.
void warn_stale_frozen_overrides(core::App& app) {
  for (const auto& p : stale_frozen_overrides(app))
    log::warning("Ignoring stale " + p.string() + ": this build uses its bundled copy");
}

}  // namespace tollmark::web
