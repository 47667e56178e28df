#include "web/request_text.hpp"

#include "core/app.hpp"
#include "web/language_choice.hpp"

namespace tollmark::web {

std::string tr(const core::App& app, const Request* req, const std::string& key) {
  return app.i18n.t(key, effective_language(app, "", req));
}

namespace {
std::string escape(std::string_view s, bool quote_single) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (quote_single) out += "&#x27;";
        else out += c;
        break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

std::string esc(std::string_view s) { return escape(s, false); }
std::string html_esc(std::string_view s) { return escape(s, true); }

}  // namespace tollmark::web
