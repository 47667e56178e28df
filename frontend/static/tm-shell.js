// For the pages the server sends as files (the designer, AutoPrep): the translation payload and the
// switched-on development features come from /api/translations instead of the page's head; then the
// shared page scripts run (tm-i18n.js fills the data-i18n texts, tm-common.js the top bar #tm-nav).
// window.tmShellReady settles once the texts are there; "tm-texts-ready" is sent on the document.
(function () {
  "use strict";
  function load(src) {
    return new Promise(function (resolve) {
      var s = document.createElement("script");
      s.src = src;
      s.onload = s.onerror = function () { resolve(); };
      document.head.appendChild(s);
    });
  }
  window.tmShellReady = fetch("/api/translations", { credentials: "same-origin" })
    .then(function (res) { return res.ok ? res.json() : null; })
    .catch(function () { return null; })
    .then(function (p) {
      p = p && typeof p === "object" ? p : {};
      window.__i18nPayload = p;
      window.__i18n = p.strings || {};
      window.__lang = p.lang;
      window.__devFeatures = Array.isArray(p.dev_features) ? p.dev_features : [];
      window.hasDevFeature = function (n) { return window.__devFeatures.indexOf(n) >= 0; };
      return load("/static/tm-i18n.js");
    })
    .then(function () { return load("/static/tm-common.js"); })
    .then(function () { document.dispatchEvent(new Event("tm-texts-ready")); });
})();
