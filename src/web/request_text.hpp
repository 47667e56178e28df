#pragma once
// Texts for the operator in the language of the request, and the two HTML escapes of the pages the
// server builds itself. Safe from any thread.
#include <string>
#include <string_view>

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
}  // namespace tollmark::core

namespace tollmark::web {

// The text of `key` in the request's language (outside a request, nullptr: the saved language).
std::string tr(const core::App& app, const core::Request* req, const std::string& key);
// The text of `key` for `count` things in the request's language, by its plural rules (I18n::t_count).
std::string tr_count(const core::App& app, const core::Request* req, const std::string& key, long long count);

// & < > " become entities; the single quote stays.
std::string esc(std::string_view s);
// & < > " ' become character references (the single quote as &#x27;).
std::string html_esc(std::string_view s);

}  // namespace tollmark::web
