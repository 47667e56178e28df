// Ink channels of a PDF in the preview: the file's switchable channels (white, clear, primer) as
// toggles, and the page shown as the ordinary preview, the press view on a substrate, or the seam
// view of wrapped artwork. window.tmInkChannels.show(box, path) fills a box for one file; the
// dashboard's #ink-channels-panel gets a path field of its own.
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;
  var SUBSTRATES = ["white", "clear", "green", "amber", "black"];

  function query(params) {
    return Object.keys(params).filter(function (k) { return params[k] !== "" && params[k] !== undefined; })
      .map(function (k) { return encodeURIComponent(k) + "=" + encodeURIComponent(params[k]); }).join("&");
  }

  function show(box, path) {
    box.innerHTML = "";
    var status = el("div", { className: "ink-status" });
    box.appendChild(status);
    status.textContent = "…";
    return tm.api("GET", "/api/preview/info?" + query({ path: path })).then(function (res) {
      status.textContent = "";
      if (tm.notBuilt(res, status)) return;
      if (!res.ok) { status.textContent = tm.errorText(res); return; }
      build(box, path, res.data);
    });
  }

  function build(box, path, info) {
    var hidden = {};
    var channels = el("fieldset", { className: "ink-channels" }, [el("legend", { text: t("preview_channels") })]);
    (info.spots || []).forEach(function (ch) {
      var box_ = el("input", { type: "checkbox", checked: "checked", onchange: function () {
        hidden[ch.raw] = !box_.checked;
        refresh();
      } });
      channels.appendChild(el("label", { className: "ink-channel ink-" + ch.type }, [box_, " " + ch.label]));
    });
    var page = el("select", { className: "ink-page", onchange: refresh });
    for (var i = 0; i < (info.pages || 0); i++) page.appendChild(el("option", { value: String(i), text: String(i + 1) }));
    var view = el("select", { className: "ink-view", onchange: refresh }, [
      el("option", { value: "preview", text: t("preview_view_preview") }),
      el("option", { value: "press", text: t("preview_press_view") }),
      el("option", { value: "seam", text: t("preview_seam_view") }),
      el("option", { value: "seam-press", text: t("preview_seam_view") + " · " + t("preview_press_view") })
    ]);
    var substrate = el("select", { className: "ink-substrate", onchange: refresh });
    SUBSTRATES.forEach(function (s) { substrate.appendChild(el("option", { value: s, text: t("jobs_substrate_" + s) })); });
    var img = el("img", { className: "ink-picture", alt: "" });
    var note = el("div", { className: "ink-note" });
    img.addEventListener("error", function () {
      fetch(img.src, { credentials: "same-origin" }).then(function (r) { return r.json(); })
        .then(function (d) { note.textContent = d && d.error ? d.error : ""; }).catch(function () {});
    });
    box.appendChild(el("div", { className: "ink-controls" }, [channels, el("label", {}, [t("preview_page") + " ", page]),
      view, substrate]));
    box.appendChild(note);
    box.appendChild(img);

    function hideList() {
      var names = [];
      Object.keys(hidden).forEach(function (raw) { if (hidden[raw]) names = names.concat(raw.split(",")); });
      return names.join(",");
    }

    function refresh() {
      note.textContent = "";
      var p = { path: path, page: page.value || "0", hide: hideList() };
      var v = view.value;
      substrate.disabled = v === "preview" || v === "seam";
      if (v === "press") {
        p.substrate = substrate.value;
        img.src = "/api/preview/press?" + query(p);
      } else if (v === "seam" || v === "seam-press") {
        p.view = v === "seam" ? "preview" : "press";
        p.mode = info.hide_mode;
        p.h = "700";
        if (v === "seam-press") p.substrate = substrate.value;
        img.src = "/api/preview/seam?" + query(p);
      } else {
        p.mode = info.hide_mode;
        img.src = "/api/preview?" + query(p);
      }
    }
    refresh();
  }

  window.tmInkChannels = { show: show };

  var panel = document.getElementById("ink-channels-panel");
  if (panel) {
    var field = el("input", { type: "text", className: "ink-path", placeholder: t("preview_path") });
    var out = el("div", { className: "ink-out" });
    panel.appendChild(el("section", { className: "card" }, [
      el("h2", { text: t("preview_channels") }),
      el("form", { onsubmit: function (ev) { ev.preventDefault(); if (field.value) show(out, field.value); } },
        [field, el("button", { type: "submit", text: t("preview_show") })]),
      out]));
  }
})();
