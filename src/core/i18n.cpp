#include "core/i18n.hpp"

#include "util/locale_text.hpp"
#include "util/text.hpp"

namespace tollmark::core {

namespace {

// The text of `key` in the table of `code`, or "" when there is none.
std::string lookup(const std::map<std::string, Json>& translations, const std::string& code, const std::string& key) {
  auto it = translations.find(code);
  if (it == translations.end() || !it->second.is_object()) return {};
  auto v = it->second.find(key);
  if (v == it->second.end() || !v->is_string()) return {};
  return v->get<std::string>();
}

}  // namespace

std::string I18n::t(const std::string& key, const std::string& lang) const {
  if (!lang.empty()) {
    auto s = lookup(translations, lang, key);
    if (!s.empty()) return s;
  }
  auto s = lookup(translations, source(), key);
  if (!s.empty()) return s;
  return key;
}

std::string I18n::t_count(const std::string& key, long long count, const std::string& lang) const {
  // The language whose text is shown: the one asked for where its table has the key, else the
  // source language; its rules choose the form, so a fallback text never takes another's form.
  const std::string code = !lang.empty() && !lookup(translations, lang, key).empty() ? lang : source();
  std::string text = lookup(translations, code, key + "_" + util::plural_category(count, code));
  if (text.empty()) text = t(key, code);
  return util::replace_all(std::move(text), "{count}", util::format_number(static_cast<double>(count), 0, code));
}

std::string fill(std::string text, const Json& values) {
  if (!values.is_object()) return text;
  for (auto it = values.begin(); it != values.end(); ++it) {
    std::string v = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
    text = util::replace_all(std::move(text), "{" + it.key() + "}", v);
  }
  return text;
}

}  // namespace tollmark::core
