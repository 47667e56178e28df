/*
 * Looks up operator texts in the app's i18n, working out the language anew on each call; both
 * escapes share one helper, whose flag decides whether the single quote is escaped too.
 */
#include "web/request_text.hpp"

#include "core/app.hpp"
#include "util/text.hpp"
#include "web/language_choice.hpp"

namespace tollmark::web {

std::string tr(const core::App& app, const core::Request* req, const std::string& key) {
  return app.i18n.t(key, effective_language(app, "", req));
}

std::string tr_count(const core::App& app, const core::Request* req, const std::string& key, long long count) {
  return app.i18n.t_count(key, count, effective_language(app, "", req));
}

std::string esc(std::string_view s) { return util::html_escape(s, false); }
std::string html_esc(std::string_view s) { return util::html_escape(s, true); }

}  // namespace tollmark::web
