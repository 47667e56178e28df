/*
 * Turns errors into replies: JSON for API calls, a styled page in the reader's language for the
 * rest. render_http_error handles errors that carry a status and a key, and friendly_500 covers
 * crashes and 500s without a code. Both page routes have a fallback that needs no translations, so
 * a failure while the styled page is built still gives an answer. install_error_renderers connects
 * them to the router.
 */
#include "web/error_pages.hpp"

#include "core/app.hpp"
#include "core/http.hpp"
#include "core/i18n.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "web/language_choice.hpp"
#include "web/request_text.hpp"

namespace tollmark::web {
namespace {

// Joined to the page after the texts have been filled, so core::fill never sees the braces of
// these rules.
constexpr const char* ERROR_PAGE_STYLE =
    "html,body{height:100%;margin:0}"
    "body{display:flex;align-items:center;justify-content:center;background:#ecebe6;"
    "font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,Helvetica,Arial,sans-serif;padding:24px;"
    "box-sizing:border-box}"
    ".card{background:#ffffff;border-radius:16px;box-shadow:0 8px 30px rgba(0, 0, 0, 0.08);padding:48px 56px;"
    "width:100%;max-width:480px;text-align:center;box-sizing:border-box}"
    ".label{text-transform:uppercase;letter-spacing:0.08em;font-size:12px;font-weight:700;color:#9a9384;"
    "margin-bottom:14px}"
    "h1{font-size:26px;font-weight:700;color:#2b2822;margin:0 0 16px}"
    "p{font-size:15px;line-height:1.55;color:#4a463e;margin:0 0 8px}"
    "a{display:inline-block;margin-top:22px;color:#6b7a4a;font-weight:700;text-decoration:none}"
    "a:hover{text-decoration:underline}";

// English text for the fallback page only; the styled page takes its sentence through
// default_sentence_key.
std::string default_sentence(int status) {
  switch (status) {
    case 404:
      return "The requested URL was not found on the server. If you entered the URL manually please check your "
             "spelling and try again.";
    case 405: return "The method is not allowed for the requested URL.";
    case 413: return "The data value transmitted exceeds the capacity limit.";
    default: return "";
  }
}

// The translation key of the sentence for an error page that names no text of its own.
std::string default_sentence_key(int status) {
  // An empty key makes the page leave the sentence out. A status added here needs its English twin
  // in default_sentence, or the fallback page shows an empty paragraph for it.
  switch (status) {
    case 404: return "error_404_hint";
    case 405: return "error_405_hint";
    case 413: return "error_413_hint";
    default: return "";
  }
}

// The values that fill an error's text: the error's own, and for a text that shows an example of a
// full folder path, its key's "_example" text (in the reader's language) as this system writes it.
Json error_values(core::App& app, core::Request& req, const core::HttpError& e, const std::string& text) {
  Json values = e.extra.is_object() ? e.extra : Json::object();
  // The example is looked up only when the text asks for it, and one supplied by the error itself
  // is kept.
  if (text.find("{example}") != std::string::npos && !values.contains("example"))
    values["example"] = platform::native_folder_example(tr(app, &req, e.key + "_example"));
  return values;
}

// An error page in the app's style and the reader's language, with the way back to the dashboard.
std::string app_error_page(core::App& app, core::Request& req, int status, const std::string& sentence) {
  // Translates while it builds the page, so it can throw when the texts cannot be read;
  // render_http_error calls it inside its try block for that reason. Only 404 has a translated
  // title, other statuses show their standard status text. Title, label and sentence are all
  // escaped here, so callers pass plain text.
  const std::string lang = effective_language(app, "", &req);
  const std::string title = status == 404 ? tr(app, &req, "error_404_title") : core::status_text(status);
  const std::string label = core::fill(tr(app, &req, "error_status_label"), Json{{"status", status}});
  return "<!DOCTYPE html>\n<html lang=\"" + html_esc(lang) +
         "\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         html_esc(title) + "</title>\n<style>" + ERROR_PAGE_STYLE +
         "</style>\n</head>\n<body>\n<div class=\"card\">\n<div class=\"label\">" + html_esc(label) + "</div>\n<h1>" +
         html_esc(title) + "</h1>\n" + (sentence.empty() ? "" : "<p>" + html_esc(sentence) + "</p>\n") +
         "<a href=\"/\">" + html_esc(tr(app, &req, "error_500_back")) + "</a>\n</div>\n</body>\n</html>\n";
}

}  // namespace

// Uses no translations and no App, which lets it answer when these are what failed. The message is
// escaped here.
std::string standard_error_page(int status, const std::string& message) {
  const std::string title = std::to_string(status) + " " + core::status_text(status);
  return "<!doctype html>\n<html lang=en>\n<title>" + html_esc(title) + "</title>\n<h1>" +
         html_esc(core::status_text(status)) + "</h1>\n<p>" + html_esc(message) + "</p>\n";
}

// Answers the crash itself, so it must not throw in turn: whatever goes wrong while the texts are
// read or the page is built ends in the fixed plain text below, which depends on nothing.
core::Response friendly_500(core::App& app, core::Request& req) {
  try {
    if (req.is_api())
      return core::Response::json(
          Json{{"error", tr(app, &req, "error_500_api")}, {"code", core::error_code_for("", 500)}}, 500);
    const std::string lang = effective_language(app, "", &req);
    const std::string title = tr(app, &req, "error_500_title");
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + lang +
                       "\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                       title + "</title>\n<style>" + ERROR_PAGE_STYLE +
                       "</style>\n</head>\n<body>\n<div class=\"card\">\n<div class=\"label\">" +
                       tr(app, &req, "error_500_label") + "</div>\n<h1>" + title + "</h1>\n<p>" +
                       tr(app, &req, "error_500_hint") + "</p>\n<a href=\"/\">" + tr(app, &req, "error_500_back") +
                       "</a>\n</div>\n</body>\n</html>\n";
    return core::Response::html(std::move(html), 500);
  } catch (...) {
    return core::Response::text("Internal Server Error (500). The error was recorded in tollmark.log.",
                          "text/plain; charset=utf-8", 500);
  }
}

core::Response render_http_error(core::App& app, core::Request& req, const core::HttpError& e) {
  // A 500 that names its cause with a code (an upload that could not be saved) says it; any other
  // is the friendly 500.
  if (e.status == 500 && e.code.empty()) {
    // The reply does not name the cause, so the key, method and path are kept in the log.
    log::error("Unhandled server error: " + e.key + " (" + req.method + " " + req.path + ")");
    return friendly_500(app, req);
  }
  if (req.is_api()) {
    const std::string text = tr(app, &req, e.key);
    // The untouched text goes to error_values as well, which searches it for {example} before the
    // placeholders are filled.
    Json body{{"error", core::fill(text, error_values(app, req, e, text))}};
    body["code"] = e.code.empty() ? core::error_code_for(e.key, e.status) : e.code;
    if (e.extra.is_object())
      for (auto it = e.extra.begin(); it != e.extra.end(); ++it)
        if (!body.contains(it.key())) body[it.key()] = it.value();
    return core::Response::json(body, e.status);
  }
  // True when the error brings no text of its own: its key is empty or merely repeats the status
  // text. Such a key is no translation key, so the status's default sentence is used in its place.
  const bool plain = e.key.empty() || e.key == core::status_text(e.status);
  try {
    const std::string key = plain ? default_sentence_key(e.status) : e.key;
    // A plain error with a status outside 404, 405 and 413 has no key; its text stays empty and
    // the page shows just label, title and link.
    const std::string text = key.empty() ? "" : tr(app, &req, key);
    const std::string sentence = core::fill(text, error_values(app, req, e, text));
    return core::Response::html(app_error_page(app, req, e.status, sentence), e.status);
  } catch (const std::exception&) {
    // The translations cannot be read: the plain page still answers.
    std::string sentence = plain ? default_sentence(e.status) : e.key;
    return core::Response::html(standard_error_page(e.status, sentence), e.status);
  }
}

void install_error_renderers(core::App& app) {
  // Both renderers hold `app` by reference, so it has to outlive every request the router serves.
  app.router.set_error_renderer([&app](core::Request& req, const core::HttpError& e) { return render_http_error(app, req, e); });
  // The exception is left unused, so a crash page never shows the reader its details.
  app.router.set_crash_renderer([&app](core::Request& req, const std::exception*) { return friendly_500(app, req); });
}

}  // namespace tollmark::web
