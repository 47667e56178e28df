#include "core/i18n.hpp"

#include "util/text.hpp"

namespace tollmark::core {

std::string I18n::t(const std::string& key, const std::string& lang) const {
  auto lookup = [&](const std::string& code) -> std::string {
    auto it = translations.find(code);
    if (it == translations.end() || !it->second.is_object()) return {};
    auto v = it->second.find(key);
    if (v == it->second.end() || !v->is_string()) return {};
    return v->get<std::string>();
  };
  if (!lang.empty()) {
    auto s = lookup(lang);
    if (!s.empty()) return s;
  }
  auto s = lookup(source());
  if (!s.empty()) return s;
  return key;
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
