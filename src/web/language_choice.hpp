#pragma once
// Which language a request, a page or this PC speaks. A language is selectable when the manifest
// offers it and its table loaded, or when it is hidden, its table loaded and the development
// feature "languages" is on. Safe from any thread (the tables do not change after the start).
//
// `req` is the request being answered, or nullptr outside a request (a background thread), where
// the browser's cookie is skipped.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
}  // namespace tollmark::core

namespace tollmark::web {

constexpr const char* LANG_COOKIE = "qv_lang";
constexpr long LANG_COOKIE_MAX_AGE = 31536000;  // one year, in seconds

// True when the development feature `name` is listed in the setting `dev_features`; never in a
// shipped build.
bool dev_feature_enabled(const core::App& app, std::string_view name);

bool language_selectable(const core::App& app, const std::string& code);

// The selectable language named by the request's qv_lang cookie (trimmed), or nullopt.
std::optional<std::string> browser_language(const core::App& app, const core::Request* req);

// The first non-empty of `requested`, the browser's language, the setting `language` and the
// source language; the source language when that one is not selectable.
std::string effective_language(const core::App& app, const std::string& requested = "", const core::Request* req = nullptr);

// The language saved for this PC (setting `language`, else the source), or the source language when
// it is not selectable.
std::string saved_language(const core::App& app);

// The PC's interface language when the manifest on disk offers it and its table file exists;
// nullopt otherwise. Never throws. Used on the first start only.
std::optional<std::string> detect_os_ui_language(const core::App& app);

// The languages offered to the front end: [{code, name, native_name, complete, hidden}, ...].
Json get_available_languages(const core::App& app);

// {"lang": effective language, "strings": source table overlaid with that language's non-empty texts}.
Json translation_payload(const core::App& app, const std::string& lang = "", const core::Request* req = nullptr);

}  // namespace tollmark::web
