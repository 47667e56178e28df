// Page preview for the dashboard: a dialog with one page of a PDF from an art folder, its page
// number, toggles that hide the spot plates or named inks and layers, and a detail zoom of the
// spot clicked. Images come from /api/preview and /api/preview/detail.
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;
  var PLATES = ["White", "Varnish", "Primer", "Clear"];
  var ZOOM = 4;  // detail height as a multiple of the shown page height

  function query(params) {
    return Object.keys(params).filter(function (k) { return params[k] !== "" && params[k] != null; })
      .map(function (k) { return encodeURIComponent(k) + "=" + encodeURIComponent(params[k]); }).join("&");
  }

  tm.previewUrl = function (path, params) {
    var p = { path: path };
    Object.keys(params || {}).forEach(function (k) { p[k] = params[k]; });
    return "/api/preview?" + query(p);
  };

  tm.openPagePreview = function (path, name) {
    var old = document.getElementById("page-preview");
    if (old) old.remove();
    var state = { page: 0, mode: "ocg", hide: {}, extra: "" };
    var img = el("img", { className: "pp-page", alt: t("pp_page_alt", { name: name }) });
    var zoom = el("div", { className: "pp-zoom muted", text: t("pp_zoom_hint") });
    var status = el("div", { className: "pp-status" });
    var pageInput = el("input", { type: "number", min: "1", value: "1", "aria-label": t("pp_page") });
    var modeSel = el("select", { "aria-label": t("pp_mode") }, ["ocg", "separation", "ink"].map(function (m) {
      return el("option", { value: m, text: t("pp_mode_" + m) });
    }));
    var extra = el("input", { type: "text", placeholder: t("pp_hide_names"), "aria-label": t("pp_hide_names") });

    function hidden() {
      var names = Object.keys(state.hide).filter(function (k) { return state.hide[k]; });
      state.extra.split(",").forEach(function (n) { n = n.trim(); if (n && names.indexOf(n) < 0) names.push(n); });
      return names.join(",");
    }
    function params() { return { page: state.page, mode: state.mode, hide: hidden() }; }
    function show() {
      status.textContent = t("pp_loading");
      var p = params();
      p.h = 900;
      img.src = tm.previewUrl(path, p);
      zoom.textContent = t("pp_zoom_hint");
    }
    img.onload = function () { status.textContent = ""; };
    img.onerror = function () { status.textContent = t("pp_failed"); };
    img.onclick = function (ev) {
      var r = img.getBoundingClientRect();
      if (!r.height) return;
      var vh = Math.round(img.naturalHeight * ZOOM);
      var f = vh / r.height;
      var cx = (ev.clientX - r.left) * f, cy = (ev.clientY - r.top) * f;
      var half = 256;
      var p = params();
      p.path = path;
      p.vh = vh;
      p.x0 = Math.max(0, Math.round(cx - half)); p.y0 = Math.max(0, Math.round(cy - half));
      p.x1 = Math.round(cx + half); p.y1 = Math.round(cy + half);
      zoom.textContent = t("pp_loading");
      var detail = el("img", { className: "pp-detail", alt: t("pp_zoom_alt") });
      detail.onload = function () { zoom.innerHTML = ""; zoom.appendChild(detail); };
      detail.onerror = function () { zoom.textContent = t("pp_failed"); };
      detail.src = "/api/preview/detail?" + query(p);
    };
    pageInput.onchange = function () { state.page = Math.max(0, (parseInt(pageInput.value, 10) || 1) - 1); show(); };
    modeSel.onchange = function () { state.mode = modeSel.value; show(); };
    extra.onchange = function () { state.extra = extra.value; show(); };
    var toggles = PLATES.map(function (n) {
      var box = el("input", { type: "checkbox", onchange: function () { state.hide[n] = box.checked; show(); } });
      return el("label", { className: "pp-toggle" }, [box, " " + t("pp_hide_plate", { name: n })]);
    });
    var close = el("button", { type: "button", text: t("pp_close"), onclick: function () { dialog.remove(); } });
    var dialog = el("div", { id: "page-preview", className: "pp-dialog card", role: "dialog", "aria-label": name }, [
      el("div", { className: "pp-head" }, [el("strong", { text: name }), close]),
      el("div", { className: "pp-controls" }, [el("label", {}, [t("pp_page") + " ", pageInput]), modeSel]
        .concat(toggles).concat([extra])),
      status,
      el("div", { className: "pp-body" }, [img, zoom])
    ]);
    document.body.appendChild(dialog);
    show();
  };

  var style = document.createElement("style");
  style.textContent =
    ".pp-dialog{position:fixed;inset:4vh 4vw;z-index:50;overflow:auto;background:#fff;box-shadow:0 4px 24px #0004}" +
    ".pp-head{display:flex;justify-content:space-between;align-items:center}" +
    ".pp-controls{display:flex;flex-wrap:wrap;gap:.6em;align-items:center;margin:.5em 0}" +
    ".pp-body{display:flex;gap:1em;align-items:flex-start}" +
    ".pp-page{max-height:75vh;max-width:60%;cursor:zoom-in;border:1px solid #ccc}" +
    ".pp-zoom img{max-width:100%;border:1px solid #ccc}" +
    ".art-thumb{width:64px;height:64px;object-fit:contain;vertical-align:middle}";
  document.head.appendChild(style);
})();
