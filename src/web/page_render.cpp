/*
 * Puts run-time data into a copy of a page template as script elements. render_dashboard adds the
 * main page's script and then passes the page to render_page, which adds what the pages have in
 * common. Both take the HTML by value, so the templates in app.pages stay as loaded. Settings and
 * consent are read at each call, so a change shows when the page is next loaded.
 */
#include "web/page_render.hpp"

#include <stdexcept>

#include "core/app.hpp"
#include "util/text.hpp"
#include "web/dev_gate.hpp"
#include "web/language_choice.hpp"
#include "web/modes.hpp"

namespace tollmark::web {
namespace {

constexpr std::string_view HEAD_END = "</head>";
constexpr std::string_view BODY_END = "</body>";
constexpr std::string_view I18N_MARKER = "<!--I18N-->";

bool replace_first(std::string& text, std::string_view what, const std::string& with) {
  auto pos = text.find(what);
  if (pos == std::string::npos) return false;
  text.replace(pos, what.size(), with);
  return true;
}

}  // namespace

const std::string& page_template(const core::App& app, const std::string& name) {
  // The reference returned points into app.pages, so it holds only as long as that entry does.
  auto it = app.pages.find(name);
  if (it == app.pages.end()) throw std::runtime_error("Page template not loaded: templates/" + name);
  return it->second;
}

std::string payload_script_text(core::App& app, const core::Request* req) {
  Json payload = translation_payload(app, "", req);
  // With the replace handler, invalid UTF-8 in a translation becomes a replacement character; by
  // default dump() would throw and the page would fail.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  // A "</script>" inside a translated text would end the script element early. JSON reads "\/" as
  // a plain "/", so the text itself is unchanged.
  return util::replace_all(std::move(text), "</", "<\\/");
}

std::string render_page(core::App& app, const core::Request* req, std::string html) {
  const std::string flag = usage_allowed(app) ? "true" : "false";
  const bool had_head = html.find(HEAD_END) != std::string::npos;
  // Every page's top bar links to the switched-on development features; the main page has them
  // from render_dashboard already.
  std::string features;
  if (html.find("window.__devFeatures=") == std::string::npos) {
    Json on = Json::array();
    // dev_features_from takes a settings object, so one is built with just this member.
    const Json cfg{{"dev_features", app.settings.get("dev_features", Json::array())}};
    for (auto& f : dev_features_from(cfg, app.shipped_build)) on.push_back(f);
    features = "<script>window.__devFeatures=" + on.dump() +
               ";window.hasDevFeature=function(n){return (window.__devFeatures||[]).indexOf(n)>=0;};</script>";
  }
  // The tag is put back behind the scripts, so had_head still holds and the i18n script can go in
  // before the same tag below.
  if (had_head) replace_first(html, HEAD_END, "<script>window.__usageAnalytics=" + flag + ";</script>" + features + "</head>");
  const std::string script = util::replace_all(page_template(app, "i18n_script.html"), "__I18N_PAYLOAD__",
                                               payload_script_text(app, req));
  if (html.find(I18N_MARKER) != std::string::npos) {
    html = util::replace_all(std::move(html), I18N_MARKER, script);
  } else if (had_head) {
    replace_first(html, HEAD_END, script + "</head>");
  } else {
    replace_first(html, BODY_END, script + "\n</body>");
  }
  return html;
}

std::string render_dashboard(core::App& app, const core::Request* req, std::string html) {
  const Json cfg = app.settings.snapshot();
  const std::string onboarding = app.settings.get_bool("onboarding_completed") ? "true" : "false";
  Json features = Json::array();
  for (auto& f : dev_features_from(cfg, app.shipped_build)) features.push_back(f);
  // render_page looks for the exact text `window.__devFeatures=` to tell that the features are
  // already in, so the spelling must be the same in both places.
  const std::string script = "<script>window.__onboardingCompleted=" + onboarding +
                             ";window.__devFeatures=" + features.dump() +
                             ";window.hasDevFeature=function(n){return (window.__devFeatures||[]).indexOf(n)>=0;};"
                             "</script></head>";
  html = util::replace_all(std::move(html), HEAD_END, script);
  return render_page(app, req, std::move(html));
}

}  // namespace tollmark::web
