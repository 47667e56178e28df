// The languages manifest, the translation tables and the language chosen for a request or this PC.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

#include "app/settings_load.hpp"
#include "core/app.hpp"
#include "core/http.hpp"
#include "settings/settings_defaults.hpp"
#include "settings/settings_store.hpp"
#include "support/faulty_file_system.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "web/language_choice.hpp"
#include "web/languages.hpp"

namespace tollmark {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Runs the language code against an App whose base and resource folders are one fresh temp folder.
// A test writes a manifest and tables under translations/, calls into web:: and then checks
// app_->i18n and the captured log. Nothing is loaded by the fixture itself, so a test that needs
// tables must write them before it calls load_translations. log_ and dir_ are declared before
// app_, so the app is destroyed while the capture and its folder still exist.
class Languages : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so each test starts by resetting both variables.
  // An identifier or LANG value from the shell, or from an earlier test, would otherwise decide
  // the detected language. LANG=C names no language, as the "nothing known" detection case shows.
  Languages() : dir_("tollmark-lang") {
    ::unsetenv("QUARVEL_UI_LANGID");
    ::setenv("LANG", "C", 1);
    core::AppPaths p;
    p.base_dir = dir_.path();
    // The same folder as base_dir stands for a build without a bundle; StaleProgramFolderCopies
    // makes the two differ.
    p.resource_dir = dir_.path();
    app_ = std::make_unique<core::App>(p);
    app_->settings.replace(settings::default_config());
  }
  // The folder does not exist until a test writes into it, and
  // MissingFolderGivesTheFallbackAndNoTables depends on that.
  fs::path tdir() const { return dir_.path() / "translations"; }
  void manifest(const std::string& text) { write_file(tdir() / "languages.json", text); }
  // The default text has no "_meta", which loading accepts.
  void table(const std::string& code, const std::string& text = R"({"hello": "x"})") {
    write_file(tdir() / (code + ".json"), text);
  }

  test::LogCapture log_;
  test::TempDir dir_;
  std::unique_ptr<core::App> app_;
};

// A code is two or three lower-case letters, optionally followed by a hyphen and a non-empty part
// that may hold letters of either case or digits. So "en-1" passes, while "de-" fails for its
// empty second part, "deut" for its fourth letter and "de-B_R" for the underscore.
TEST_F(Languages, LanguageCodes) {
  for (const char* good : {"de", "deu", "pt-BR", "zh-Hant", "en-1"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(web::is_language_code(good));
  }
  for (const char* bad : {"EN", "pt_BR", "de-", "d", "deut", "de-B_R", "", "-de"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(web::is_language_code(bad));
  }
}

// Each rejected text breaks one rule, and the log must give that rule's own message. A rejected
// manifest is replaced whole by the fallback; its good parts are not kept.
TEST_F(Languages, ManifestChecks) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"array", "[]", "not a JSON object"},
      {"byte-order mark", "\xEF\xBB\xBF{\"source\": \"en\", \"offered\": [\"en\"]}", "BOM"},
      {"not JSON", "{", "parse error"},
      {"source missing", R"({"offered": ["en"]})", "'source' must be a string"},
      {"offered not a list", R"({"source": "en", "offered": "en"})", "'offered' must be a list of strings"},
      {"offered with a number", R"({"source": "en", "offered": ["en", 1]})", "'offered' must be a list of strings"},
      {"source not offered", R"({"source": "en", "offered": ["de"]})", "'source' must be included in 'offered'"},
      {"hidden not a list", R"({"source": "en", "offered": ["en"], "hidden": "de"})", "'hidden' must be a list of strings"},
      {"code in both lists", R"({"source": "en", "offered": ["en", "de"], "hidden": ["de"]})",
       "a code cannot be in both 'offered' and 'hidden'"},
      {"upper-case code", R"({"source": "en", "offered": ["en", "EN"]})", "invalid language code: 'EN'"},
      {"bad hidden code", R"({"source": "en", "offered": ["en"], "hidden": ["pt_BR"]})", "invalid language code: 'pt_BR'"},
      {"good with hidden", R"({"source": "en", "offered": ["en", "pt-BR"], "hidden": ["deu"], "x": 1})", nullptr},
      {"good without hidden", R"({"source": "en", "offered": ["en"]})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per case keeps the count of 1 and the "no failure" check from seeing messages of
    // earlier cases.
    test::LogCapture log;
    manifest(c.text);
    Json m = web::read_languages_manifest(app_->files(), tdir());
    if (c.error) {
      EXPECT_EQ(m, web::fallback_languages());
      EXPECT_EQ(log.count("Failed to read languages manifest " + (tdir() / "languages.json").string() + ": "), 1);
      EXPECT_TRUE(log.contains(c.error)) << log.text();
    } else {
      EXPECT_FALSE(log.contains("Failed to read"));
      Json parsed = Json::parse(c.text);
      EXPECT_EQ(m["offered"], parsed["offered"]);
      // A manifest without "hidden" comes back with an empty list, so callers can read the key
      // without testing for it.
      EXPECT_EQ(m["hidden"], util::get_or(parsed, "hidden", Json::array()));
      // Only source, offered and hidden are kept: the extra "x" of the "good with hidden" case
      // must be gone.
      EXPECT_EQ(m.size(), 3u);
    }
  }
}

TEST_F(Languages, RejectedManifestFallsBackAndReportsUnlistedTables) {
  // The source "en" is not offered, so the manifest is rejected and the fallback takes its place.
  // The "de" it did list then counts for nothing, and de.json is reported as an unlisted table
  // although it is valid.
  manifest(R"({"source": "en", "offered": ["de"]})");
  table("en");
  table("de");
  web::load_translations(*app_);
  EXPECT_EQ(app_->i18n.languages, web::fallback_languages());
  EXPECT_EQ(app_->i18n.translations.size(), 1u);
  EXPECT_TRUE(app_->i18n.translations.count("en"));
  EXPECT_TRUE(log_.contains("'source' must be included in 'offered'"));
  EXPECT_EQ(log_.count("Ignoring de.json: not listed in languages.json"), 1);
  // The manifest lies in the same folder as the tables and must not be taken for a stray one.
  EXPECT_FALSE(log_.contains("Ignoring languages.json"));
}

TEST_F(Languages, MissingTablesLeaveTheListsButNeverTheSource) {
  manifest(R"({"source": "en", "offered": ["en", "de", "fr"], "hidden": ["it"]})");
  table("en");
  table("de");
  // it.json exists but does not parse, while fr.json is not there at all. Both end the same way:
  // one logged failure and removal from their list.
  write_file(tdir() / "it.json", "{broken");
  web::load_translations(*app_);
  EXPECT_EQ(app_->i18n.languages["offered"], Json::array({"en", "de"}));
  EXPECT_EQ(app_->i18n.languages["hidden"], Json::array());
  EXPECT_EQ(log_.count("Failed to load translation " + (tdir() / "fr.json").string() + ": "), 1);
  EXPECT_EQ(log_.count("Failed to load translation " + (tdir() / "it.json").string() + ": "), 1);
  EXPECT_FALSE(log_.contains("Ignoring fr.json"));
  // it.json is still in the folder after "it" has left the hidden list. Being dropped for a failed
  // load must not also get it reported as unlisted.
  EXPECT_FALSE(log_.contains("Ignoring it.json"));
  EXPECT_TRUE(log_.contains("Loaded translations: de"));

  // A second app covers a source language without a table. "en" stays in the offered list, yet it
  // has no translations and cannot be selected.
  test::TempDir other("tollmark-lang2");
  core::App app2(core::AppPaths{other.path(), other.path()});
  write_file(other.path() / "translations/languages.json", R"({"source": "en", "offered": ["en", "de"]})");
  write_file(other.path() / "translations/de.json", R"({"a": "b"})");
  web::load_translations(app2);
  EXPECT_EQ(app2.i18n.languages["offered"], Json::array({"en", "de"}));
  EXPECT_EQ(app2.i18n.translations.size(), 1u);
  EXPECT_FALSE(web::language_selectable(app2, "en"));
}

// A table the disk fails to read is dropped and logged with the disk's error, as a missing one.
TEST_F(Languages, UnreadableTableIsDroppedWithTheReadsError) {
  // This test builds its own App because the file system is handed over at construction, and app_
  // was made without a faulty one.
  auto files = std::make_shared<test::FaultyFileSystem>();
  core::App app(core::AppPaths{dir_.path(), dir_.path()}, files);
  manifest(R"({"source": "en", "offered": ["en", "de"]})");
  table("en");
  // de.json is written with valid JSON, so the injected EIO is the only reason for it to be
  // dropped.
  files->fail_reads_under(tdir() / "de.json", EIO);
  table("de");
  web::load_translations(app);
  EXPECT_EQ(app.i18n.languages["offered"], Json::array({"en"}));
  EXPECT_EQ(app.i18n.translations.count("de"), 0u);
  // The expected text is taken from the error category, since the wording for EIO differs between
  // platforms.
  EXPECT_EQ(log_.count("Failed to load translation " + (tdir() / "de.json").string() + ": " +
                       std::error_code(EIO, std::generic_category()).message()),
            1)
      << log_.text();
}

TEST_F(Languages, MissingFolderGivesTheFallbackAndNoTables) {
  web::load_translations(*app_);
  EXPECT_EQ(app_->i18n.languages, web::fallback_languages());
  EXPECT_TRUE(app_->i18n.translations.empty());
  EXPECT_TRUE(log_.contains("Translations directory not found: " + tdir().string()));
  // With no tables at all, not even the source's, a lookup still returns the key.
  EXPECT_EQ(app_->i18n.t("some_key"), "some_key");
}

TEST_F(Languages, StaleProgramFolderCopies) {
  fs::create_directories(dir_.path() / "templates");
  fs::create_directories(tdir());
  EXPECT_TRUE(web::stale_frozen_overrides(*app_).empty());  // no bundle: the program folder is used

  test::TempDir bundle("tollmark-bundle");
  // Base and resource folders now differ, which makes this a packaged app: the bundle is the
  // resource folder and dir_ the program folder.
  core::App packaged(core::AppPaths{dir_.path(), bundle.path()});
  fs::create_directories(bundle.path() / "templates");
  write_file(bundle.path() / "ZondICCFullSet.OQS", "x");
  fs::create_directories(dir_.path() / "ZondICCFullSet.OQS");  // a folder where the bundle has a file
  auto stale = web::stale_frozen_overrides(packaged);
  // Only templates is stale, being a folder on both sides. The program folder's translations has
  // no counterpart in the bundle yet, and the other entry is a folder on one side and a file on
  // the other.
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0], dir_.path() / "templates");
  web::warn_stale_frozen_overrides(packaged);
  EXPECT_TRUE(log_.contains("Ignoring stale " + (dir_.path() / "templates").string() + ": this build uses its bundled copy"));
  EXPECT_EQ(web::translations_dir(packaged), tdir());  // the bundle has no translations folder
  fs::create_directories(bundle.path() / "translations");
  // Once the bundle has the folder it wins, although the program folder still has its own.
  EXPECT_EQ(web::translations_dir(packaged), bundle.path() / "translations");
}

// Adds a loaded set of languages with deliberate gaps. German has an empty "bye" and no "only_en",
// Italian is hidden and has no "_meta", and French is offered without a table, so loading drops
// it. The base constructor runs first, so the folder and app_ are ready when the tables are
// written.
class LanguageChoice : public Languages {
 protected:
  LanguageChoice() {
    manifest(R"({"source": "en", "offered": ["en", "de", "fr"], "hidden": ["it"]})");
    table("en", R"({"_meta": {"name": "English", "native_name": "English"}, "hello": "Hello", "bye": "Bye", "only_en": "E"})");
    table("de", R"({"_meta": {"name": "German", "native_name": "Deutsch"}, "hello": "Hallo", "bye": ""})");
    table("it", R"({"hello": "Ciao"})");
    web::load_translations(*app_);
  }
  // Hidden languages need both conditions: a build that is not shipped and "languages" in
  // dev_features. Turning it off reverses both.
  void dev_languages(bool on) {
    app_->shipped_build = !on;
    app_->settings.set("dev_features", on ? Json::array({"languages"}) : Json::array());
  }
};

TEST_F(LanguageChoice, SelectableLanguages) {
  EXPECT_TRUE(web::language_selectable(*app_, "de"));
  EXPECT_FALSE(web::language_selectable(*app_, "fr"));  // offered, but its table failed
  EXPECT_FALSE(web::language_selectable(*app_, "it"));
  // Codes are compared as written, without folding case.
  EXPECT_FALSE(web::language_selectable(*app_, "DE"));
  dev_languages(true);
  EXPECT_TRUE(web::language_selectable(*app_, "it"));
  // dev_features still holds "languages" here, so the build flag alone must block the hidden
  // language.
  app_->shipped_build = true;  // never in a shipped build
  EXPECT_FALSE(web::language_selectable(*app_, "it"));
}

// The order is explicit code, cookie, setting, source. An unusable cookie passes on to the
// setting, but an unusable explicit code does not pass on: with "it" requested, cookie "de" and
// setting "de", the result is the source "en".
TEST_F(LanguageChoice, RequestLanguageFromCookieSettingAndSource) {
  struct Case {
    const char* name;
    const char* cookie;  // nullptr: no cookie header
    const char* setting;
    const char* requested;
    const char* expected;
  } cases[] = {
      {"cookie", "qv_lang=de", "en", "", "de"},
      {"cookie with blanks", "qv_lang= de ", "en", "", "de"},
      {"cookie among others", "a=1; qv_lang=de ; b=2", "en", "", "de"},
      {"upper-case cookie falls through", "qv_lang=DE", "de", "", "de"},
      {"unknown cookie falls through", "qv_lang=fr", "en", "", "en"},
      {"no cookie: the setting", nullptr, "de", "", "de"},
      {"unselectable setting: the source", nullptr, "fr", "", "en"},
      {"empty setting: the source", nullptr, "", "", "en"},
      {"explicit code wins", "qv_lang=de", "de", "en", "en"},
      {"unselectable explicit code: the source", "qv_lang=de", "de", "it", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->settings.set("language", c.setting);
    core::Request req;
    if (c.cookie) req.headers.emplace("Cookie", c.cookie);
    EXPECT_EQ(web::effective_language(*app_, c.requested, &req), c.expected);
  }
  app_->settings.set("language", "de");
  core::Request req;
  req.headers.emplace("Cookie", "qv_lang=en");
  EXPECT_EQ(web::browser_language(*app_, &req).value_or(""), "en");
  EXPECT_FALSE(web::browser_language(*app_, nullptr));  // outside a request
  // Without a request there is no cookie to read, so the saved setting decides.
  EXPECT_EQ(web::effective_language(*app_), "de");
  EXPECT_EQ(web::saved_language(*app_), "de");
  // "it" has a table but is hidden, so as a saved setting it gives way to the source.
  app_->settings.set("language", "it");
  EXPECT_EQ(web::saved_language(*app_), "en");
}

TEST_F(LanguageChoice, TranslationsFallBackToTheSourceThenTheKey) {
  EXPECT_EQ(app_->i18n.t("hello", "de"), "Hallo");
  EXPECT_EQ(app_->i18n.t("bye", "de"), "Bye");  // empty text counts as missing
  EXPECT_EQ(app_->i18n.t("nope", "de"), "nope");
  // The payload is already merged with the source, so the page gets "Bye" and "E" under lang "de"
  // without needing the English table.
  Json payload = web::translation_payload(*app_, "de");
  EXPECT_EQ(payload["lang"], "de");
  EXPECT_EQ(payload["strings"]["hello"], "Hallo");
  EXPECT_EQ(payload["strings"]["bye"], "Bye");
  EXPECT_EQ(payload["strings"]["only_en"], "E");
  // An unknown code also changes the reported lang, so it names the language whose texts are
  // really sent.
  EXPECT_EQ(web::translation_payload(*app_, "xx")["lang"], "en");
}

// A count takes the form the plural rules of the text's language give it (Polish has a form for
// 2-4, 22-24...), and is written as that language writes numbers; a language without the text
// takes the source's text by the source's rules.
TEST_F(LanguageChoice, CountsTakeTheFormTheLanguagesPluralRulesGive) {
  // The tables are changed in memory after loading, so Polish and French can take part without
  // being in the manifest's lists.
  auto& tables = app_->i18n.translations;
  tables["en"]["files"] = "{count} files";
  tables["en"]["files_one"] = "{count} file";
  tables["de"]["files"] = "{count} Dateien";
  tables["de"]["files_one"] = "{count} Datei";
  // Polish puts 5 and 12 in a form that has no entry here, so they use the plain "files" text. 22
  // takes "files_few" while 12 does not, because the numbers 12 to 14 are exceptions to the rule
  // for a last digit of 2 to 4.
  tables["pl"] = Json{{"files", "{count} plików"}, {"files_one", "{count} plik"}, {"files_few", "{count} pliki"}};
  tables["fr"] = Json{{"hello", "Salut"}};
  struct Case {
    const char* lang;
    long long count;
    const char* text;
  } cases[] = {
      {"en", 1, "1 file"},       {"en", 0, "0 files"},      {"en", 1234, "1,234 files"}, {"de", 1, "1 Datei"},
      {"de", 2, "2 Dateien"},    {"de", 1234, "1.234 Dateien"}, {"pl", 1, "1 plik"},     {"pl", 3, "3 pliki"},
      {"pl", 5, "5 plików"},     {"pl", 12, "12 plików"},   {"pl", 22, "22 pliki"},
      {"fr", 0, "0 files"},  // French counts 0 as one; the English text counts it as English does
      {"", 1, "1 file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.count));
    EXPECT_EQ(app_->i18n.t_count("files", c.count, c.lang), c.text);
  }
  EXPECT_EQ(app_->i18n.t_count("nope", 1, "de"), "nope");
}

TEST_F(LanguageChoice, AvailableLanguages) {
  Json list = web::get_available_languages(*app_);
  // German counts as complete despite its empty "bye" and missing "only_en", and French is absent
  // because its table did not load.
  EXPECT_EQ(list, Json::parse(R"([
    {"code": "en", "name": "English", "native_name": "English", "complete": true, "hidden": false},
    {"code": "de", "name": "German", "native_name": "Deutsch", "complete": true, "hidden": false}])"));
  dev_languages(true);
  list = web::get_available_languages(*app_);
  ASSERT_EQ(list.size(), 3u);
  // Hidden languages follow the offered ones. Without "_meta" both names fall back to the code.
  EXPECT_EQ(list[2], Json::parse(R"({"code": "it", "name": "it", "native_name": "it", "complete": false, "hidden": true})"));
}

// The identifier is a Windows language identifier, whose low ten bits hold the primary language:
// 0x0407 and 0x0C07 both give 0x07, German, whatever the region. The language found must also be
// offered and have a table, or nothing is detected. An empty expected text means no result.
TEST_F(LanguageChoice, DetectionOfThePcLanguage) {
  struct Case {
    const char* name;
    const char* langid;  // QUARVEL_UI_LANGID, nullptr: unset
    const char* lang;    // LANG
    const char* expected;
  } cases[] = {
      {"German display language", "0x0407", "C", "de"},
      {"Austrian German", "0x0C07", "C", "de"},
      {"Portuguese of Brazil is pt", "0x0416", "C", ""},
      {"Italian is only hidden", "0x0410", "C", ""},
      {"French has no file", "0x040C", "C", ""},
      {"identifier 0 falls back to LANG", "0", "de-AT", "de"},
      {"unknown identifier falls back to LANG", "0x7FFF", "de_DE.UTF-8", "de"},
      {"three-letter LANG is cut", nullptr, "deu", "de"},
      {"nothing known", nullptr, "C", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or unsets the variable itself, so no identifier carries over from the case
    // before.
    if (c.langid) ::setenv("QUARVEL_UI_LANGID", c.langid, 1);
    else ::unsetenv("QUARVEL_UI_LANGID");
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(web::detect_os_ui_language(*app_).value_or(""), c.expected);
  }
  ::unsetenv("QUARVEL_UI_LANGID");
}

TEST_F(LanguageChoice, FirstRunTakesThePcLanguage) {
  ::setenv("QUARVEL_UI_LANGID", "0x0407", 1);
  // The temp folder holds no saved configuration, so this load counts as a first run and may set
  // the language from the PC.
  app::load_config(*app_);
  ::unsetenv("QUARVEL_UI_LANGID");
  EXPECT_EQ(app_->settings.get_text("language"), "de");
  EXPECT_TRUE(log_.contains("First run: detected OS UI language 'de'"));
  // The detected language is only in the settings in memory; loading must not create the
  // configuration file.
  EXPECT_FALSE(fs::exists(dir_.path() / "tollmark_config.json"));
}

// The identifier is for US English, a known language, but this fixture has loaded no tables, so
// there is nothing to choose from.
TEST_F(Languages, DetectionWithoutTranslationsGivesNothing) {
  ::setenv("QUARVEL_UI_LANGID", "0x0409", 1);
  EXPECT_FALSE(web::detect_os_ui_language(*app_));
  ::unsetenv("QUARVEL_UI_LANGID");
}

TEST(ShippedTranslations, EveryOfferedTableLoads) {
  test::TempDir dir("tollmark-shipped");
  // The resource folder is the source tree's frontend, so the real shipped tables are tested; the
  // base folder is an empty temp folder.
  core::App app(core::AppPaths{dir.path(), fs::path(TOLLMARK_SOURCE_DIR) / "frontend"});
  web::load_translations(app);
  const Json& offered = app.i18n.languages["offered"];
  // Loading removes offered languages whose table fails, except the source. Fewer than two here
  // means that no translation beside the source has loaded.
  ASSERT_GE(offered.size(), 2u);
  for (const auto& code : offered) {
    SCOPED_TRACE(code.get<std::string>());
    // ASSERT stops the test here because at() below would throw for a missing table.
    ASSERT_TRUE(app.i18n.translations.count(code.get<std::string>()));
    const Json& table = app.i18n.translations.at(code.get<std::string>());
    EXPECT_TRUE(table["_meta"]["native_name"].is_string());
    EXPECT_TRUE(table["err_unknown_language"].is_string());
  }
}

// Every text of the source language exists in every other shipped table, with the same
// placeholders, so no page shows a raw key or drops a value in another language.
TEST(ShippedTranslations, EveryTableHasEverySourceKeyWithItsPlaceholders) {
  const fs::path dir = fs::path(TOLLMARK_SOURCE_DIR) / "frontend" / "translations";
  const Json source = util::parse_json(test::read_text(dir / "en.json"));
  // Collects each "{...}" with its braces into a set, so a translation may reorder or repeat
  // placeholders. "{count} of {total}" gives "{count}" and "{total}", the same set as "{total}:
  // {count}". An opening brace that is never closed ends the scan.
  auto placeholders = [](const std::string& text) {
    std::set<std::string> out;
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
      const size_t close = text.find('}', open);
      if (close == std::string::npos) break;
      out.insert(text.substr(open, close - open + 1));
    }
    return out;
  };
  // Counted so that a folder holding no translation fails the test instead of passing with nothing
  // compared.
  size_t tables = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "en.json" || name == "languages.json" || entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    ++tables;
    const Json table = util::parse_json(test::read_text(entry.path()));
    for (const auto& [key, text] : source.items()) {
      // "_meta" describes the language itself and is not a text to translate.
      if (key == "_meta") continue;
      if (!table.contains(key)) {
        // The failure is recorded and the loop goes on, so one run lists every missing key of
        // every table.
        ADD_FAILURE() << "missing " << key;
        continue;
      }
      if (text.is_string() && table[key].is_string()) {
        EXPECT_EQ(placeholders(text.get<std::string>()), placeholders(table[key].get<std::string>())) << key;
      }
    }
  }
  EXPECT_GE(tables, 1u);
}

// One word for one thing, as the setup wizard says them: the RIP and its folders are "RIP ...",
// never the RIP maker's program name, and a part is a part, never a "tab".
TEST(ShippedTranslations, OneWordForOneThing) {
  const fs::path dir = fs::path(TOLLMARK_SOURCE_DIR) / "frontend" / "translations";
  const struct {
    const char* table;
    // Words match whole and with their case, so each variant needs its own entry: "Reiter" does
    // not find "Medienreiter", nor "a tab" the plural "Tabs".
    std::vector<std::string> never;
  } rules[] = {
      {"en.json", {"Onyx", "ONYX", "Media tabs", "another tab", "this tab", "a tab", "the tab", "Tabs"}},
      {"de.json", {"Onyx", "ONYX", "Reiter", "Medienreiter", "Reiterfolge", "Reiternamen"}},
  };
  // The word on its own, not inside a longer one ("tab" in "table").
  auto has_word = [](const std::string& text, const std::string& word) {
    // The cast is needed because the texts are UTF-8: a byte above 127 can be a negative char,
    // which isalpha must not be given.
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    // A hit inside a longer word must not end the search. For "the tab" in "the table and the
    // tab", the hit at 0 is followed by "l" and is refused; the search resumes at 1 and finds the
    // hit at 14, which ends with the text and counts.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const size_t end = at + word.size();
      if ((at == 0 || !letter(text[at - 1])) && (end == text.size() || !letter(text[end]))) return true;
    }
    return false;
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.table);
    const Json table = util::parse_json(test::read_text(dir / rule.table));
    for (const auto& [key, text] : table.items()) {
      // Passes over "_meta", which is an object and not a text.
      if (!text.is_string()) continue;
      for (const auto& word : rule.never)
        EXPECT_FALSE(has_word(text.get<std::string>(), word)) << key << ": " << text.get<std::string>();
    }
  }
}

}  // namespace
}  // namespace tollmark
