/*
 * Picks the language for a request, for this PC and for its first start, and builds the language
 * list and texts for the front end. Most choices go through language_selectable, which reads the
 * manifest and tables held in app.i18n, so load_translations must have filled them.
 * detect_os_ui_language reads the manifest from disk instead and does not need them.
 * translation_payload first settles the language through effective_language and then merges the
 * tables.
 */
#include "web/language_choice.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>

#include "core/app.hpp"
#include "core/http.hpp"
#include "platform/file_reads.hpp"
#include "platform/locale_ids.hpp"
#include "platform/system.hpp"
#include "util/text.hpp"
#include "web/languages.hpp"

namespace tollmark::web {
namespace fs = std::filesystem;

namespace {

// A missing list, or one that is not an array, counts as empty. Codes are compared exactly,
// including case.
bool listed(const Json& manifest, const char* list, const std::string& code) {
  auto it = manifest.find(list);
  if (it == manifest.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const Json& e) { return e.is_string() && e.get<std::string>() == code; });
}

// The language part of the process locale, or of LANG in the plain C locale; "" when neither.
std::string locale_candidate() {
  // With a null second argument setlocale only reports the current locale and changes nothing.
  // "de_DE.UTF-8" is cut to "de_DE" and then to "de"; "C.UTF-8" is cut to "C" and so falls through
  // to LANG.
  std::string name;
  if (const char* loc = std::setlocale(LC_CTYPE, nullptr); loc && *loc) {
    name = loc;
    name = name.substr(0, name.find('.'));
    if (name == "C" || name == "POSIX") name.clear();
  }
  if (name.empty()) {
    const char* lang = std::getenv("LANG");
    if (!lang || !*lang) return {};
    name = lang;
  }
  // Hyphens become underscores first, so "pt-BR" and "pt_BR" both give "pt".
  name = util::replace_all(name, "-", "_");
  return name.substr(0, name.find('_'));
}

}  // namespace

bool dev_feature_enabled(const core::App& app, std::string_view name) {
  if (app.shipped_build) return false;
  Json features = app.settings.get("dev_features", Json::array());
  if (!features.is_array()) return false;
  return std::any_of(features.begin(), features.end(),
                     [&](const Json& f) { return f.is_string() && f.get<std::string>() == name; });
}

bool language_selectable(const core::App& app, const std::string& code) {
  if (code.empty() || !app.i18n.translations.count(code)) return false;
  if (listed(app.i18n.languages, "offered", code)) return true;
  return listed(app.i18n.languages, "hidden", code) && dev_feature_enabled(app, "languages");
}

std::optional<std::string> browser_language(const core::App& app, const core::Request* req) {
  if (!req) return std::nullopt;
  std::string value = util::trim(req->cookie(LANG_COOKIE));
  // A cookie that names an unselectable language counts as no cookie, so effective_language goes
  // on to the saved setting.
  if (value.empty() || !language_selectable(app, value)) return std::nullopt;
  return value;
}

std::string effective_language(const core::App& app, const std::string& requested, const core::Request* req) {
  const std::string source = app.i18n.source();
  // The first non-empty candidate is final. If `requested` is "xx" and that is not selectable, the
  // result is the source language; the cookie and the setting are not tried.
  std::string code = requested;
  if (code.empty()) code = browser_language(app, req).value_or("");
  if (code.empty()) code = app.settings.get_text("language");
  if (code.empty()) code = source;
  return language_selectable(app, code) ? code : source;
}

// Takes no request, so the choice made in one browser does not affect the result.
std::string saved_language(const core::App& app) {
  std::string code = app.settings.get_text("language");
  if (code.empty()) code = app.i18n.source();
  return language_selectable(app, code) ? code : app.i18n.source();
}

std::optional<std::string> detect_os_ui_language(const core::App& app) {
  try {
    std::string candidate;
    // An id of 0 counts as unknown and leaves the choice to the process locale.
    if (auto id = platform::ui_language_id(); id && *id != 0) candidate = platform::lcid_language(*id);
    if (candidate.empty()) candidate = locale_candidate();
    candidate = util::to_lower(util::trim(candidate));
    if (candidate.size() < 2) return std::nullopt;
    candidate = candidate.substr(0, 2);
    const fs::path tdir = translations_dir(app);
    Json manifest = read_languages_manifest(app.files(), tdir);
    // An offered code may still lack its table, so the file is checked too. Only its existence is
    // tested, not whether it can be parsed.
    if (listed(manifest, "offered", candidate) && platform::exists(app.files(), tdir / (candidate + ".json"))) return candidate;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

Json get_available_languages(const core::App& app) {
  const Json& langs = app.i18n.languages;
  std::vector<std::string> codes;
  for (const auto& c : util::get_or(langs, "offered", Json::array())) {
    if (c.is_string()) codes.push_back(c.get<std::string>());
  }
  if (dev_feature_enabled(app, "languages")) {
    for (const auto& c : util::get_or(langs, "hidden", Json::array())) {
      if (c.is_string()) codes.push_back(c.get<std::string>());
    }
  }
  Json out = Json::array();
  for (const auto& code : codes) {
    auto table = app.i18n.translations.find(code);
    // A listed code whose table did not load is left out, since language_selectable would refuse
    // it as well.
    if (table == app.i18n.translations.end()) continue;
    // Without `_meta` the names fall back to the code, so "de" is shown as "de".
    Json meta = util::get_or(table->second, "_meta", Json::object());
    out.push_back(Json{{"code", code},
                       {"name", util::get_text(meta, "name", code)},
                       {"native_name", util::get_text(meta, "native_name", code)},
                       {"complete", listed(langs, "offered", code)},
                       {"hidden", listed(langs, "hidden", code)}});
  }
  return out;
}

Json translation_payload(const core::App& app, const std::string& lang, const core::Request* req) {
  const std::string code = effective_language(app, lang, req);
  const std::string source = app.i18n.source();
  Json strings = Json::object();
  // The source table is copied as the base, so a key the other language lacks still has a text,
  // and the shared tables stay unchanged.
  if (auto it = app.i18n.translations.find(source); it != app.i18n.translations.end() && it->second.is_object())
    strings = it->second;
  if (code != source) {
    if (auto it = app.i18n.translations.find(code); it != app.i18n.translations.end() && it->second.is_object()) {
      for (auto kv = it->second.begin(); kv != it->second.end(); ++kv) {
        // An empty text does not replace the source: "Save" overlaid with "" stays "Save". Values
        // that are not texts are skipped too, so an object such as `_meta` remains that of the
        // source language.
        if (kv.value().is_string() && !kv.value().get<std::string>().empty()) strings[kv.key()] = kv.value();
      }
    }
  }
  return Json{{"lang", code}, {"strings", strings}};
}

}  // namespace tollmark::web
