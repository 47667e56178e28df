// Page texts from the translation payload the server puts into every page (window.__i18n).
// Elements carry data-i18n="key" (text), data-i18n-placeholder, data-i18n-title, data-i18n-aria, data-i18n-alt.
(function () {
  "use strict";
  var payload = window.__i18nPayload || {};
  var strings = payload.strings || {};

  function t(key, vars) {
    var text = strings[key];
    if (typeof text !== "string" || text === "") text = key;
    if (vars) {
      Object.keys(vars).forEach(function (name) {
        text = text.split("{" + name + "}").join(String(vars[name]));
      });
    }
    return text;
  }

  function apply(root) {
    var scope = root || document;
    scope.querySelectorAll("[data-i18n]").forEach(function (el) { el.textContent = t(el.getAttribute("data-i18n")); });
    scope.querySelectorAll("[data-i18n-placeholder]").forEach(function (el) {
      el.setAttribute("placeholder", t(el.getAttribute("data-i18n-placeholder")));
    });
    scope.querySelectorAll("[data-i18n-title]").forEach(function (el) {
      el.setAttribute("title", t(el.getAttribute("data-i18n-title")));
    });
    scope.querySelectorAll("[data-i18n-aria]").forEach(function (el) {
      el.setAttribute("aria-label", t(el.getAttribute("data-i18n-aria")));
    });
    scope.querySelectorAll("[data-i18n-alt]").forEach(function (el) {
      el.setAttribute("alt", t(el.getAttribute("data-i18n-alt")));
    });
  }

  window.tmI18n = { t: t, apply: apply, lang: payload.lang || "en" };
  window.t = window.t || t;
  if (payload.lang) document.documentElement.setAttribute("lang", payload.lang);
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { apply(); });
  else apply();
})();
