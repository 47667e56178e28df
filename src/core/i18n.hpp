#pragma once
// Languages and translation tables, loaded once at start; read-only afterwards (safe from any
// thread once loaded). t() falls back to the source language, then to the key itself.
#include <map>
#include <mutex>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {

class I18n {
 public:
  // The manifest in force: {"source": "en", "offered": [...], "hidden": [...]}.
  Json languages = Json{{"source", "en"}, {"offered", Json::array({"en"})}, {"hidden", Json::array()}};
  // Language code to its table of key and text.
  std::map<std::string, Json> translations;

  std::string source() const { return util::get_text(languages, "source", "en"); }
  // Text of `key` in `lang` (empty: the source language), else the source text, else the key.
  std::string t(const std::string& key, const std::string& lang = "") const;
  // The text of `key` for `count` things: `key` + "_" + the plural category the language's rules give
  // `count` ("_one", "_few"...) where that language's table holds it, else t(key, lang); its {count}
  // is `count` as the language writes numbers.
  std::string t_count(const std::string& key, long long count, const std::string& lang = "") const;
};

// Fills {name} placeholders by plain replacement.
std::string fill(std::string text, const Json& values);

}  // namespace tollmark::core
