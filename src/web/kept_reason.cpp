/*
 * Packs a translation key and its values into JSON text and later turns that text into a sentence
 * in the reader's language, handing back unchanged whatever is not in that form.
 */
#include "web/kept_reason.hpp"

#include <cmath>

#include "core/app.hpp"
#include "core/i18n.hpp"
#include "util/locale_text.hpp"
#include "web/language_choice.hpp"

namespace tollmark::web {

std::string kept_reason(const std::string& key, const Json& values) {
  // Invalid UTF-8 in a value is replaced; the default handler would throw.
  return Json{{"key", key}, {"values", values.is_object() ? values : Json::object()}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

Json values_in(const Json& values, const std::string& lang) {
  Json out = values;
  // Numbers become strings in place; other values stay as they are.
  for (auto it = out.begin(); it != out.end(); ++it)
    if (it->is_number_float()) {
      const double v = it->get<double>();
      *it = util::format_number(v, v == std::floor(v) ? 0 : 1, lang);
    } else if (it->is_number_integer()) {
      *it = util::format_number(it->get<double>(), 0, lang);
    }
  return out;
}

std::string reason_text(const core::App& app, const std::string& kept, const std::string& lang) {
  if (kept.empty() || kept.front() != '{') return kept;
  // Parsing without exceptions yields a discarded value for broken JSON, which is no object, so
  // text that merely starts with '{' is returned as it is.
  const Json parsed = Json::parse(kept, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("key") || !parsed["key"].is_string()) return kept;
  const Json values = parsed.contains("values") && parsed["values"].is_object() ? parsed["values"] : Json::object();
  return core::fill(app.i18n.t(parsed["key"].get<std::string>(), lang), values_in(values, lang));
}

std::string reason_text(const core::App& app, const std::string& kept, const core::Request* req) {
  return reason_text(app, kept, effective_language(app, "", req));
}

}  // namespace tollmark::web
