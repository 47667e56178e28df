// The ink-set card of the settings: what the printer's ink and head files say now, the ink set the
// operator confirmed, and where they differ (GET /api/printer/ink-set); the operator edits the
// heads and primer, or takes over the detected set, and confirms it (POST /api/printer/ink-set).
// A refused field is pointed at by the path the server names.
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;
  var PALETTE = ["primer", "white", "cyan", "magenta", "yellow", "black", "clear", "light_cyan", "light_magenta"];
  var MAX_HEADS = 64;
  var panel = null, payload = null, rows = [], primerBox = null, takenOver = false;

  function inkName(ink) { return ink == null ? "–" : t("hmi_ink_" + ink); }

  function headText(view) {
    if (!view) return t("hmi_ink_set_no_head");
    var text = (view.channels || []).map(inkName).join(" + ");
    return view.on ? text : t("hmi_ink_set_head_off", { inks: text });
  }

  function flag(v) { return v === null || v === undefined ? t("hmi_ink_set_unknown") : (v ? t("hmi_yes") : t("hmi_no")); }

  function differenceText(d) {
    if (d.kind === "head")
      return t("hmi_ink_set_diff_head", { head: d.head, detected: headText(d.detected), saved: headText(d.saved) });
    if (d.kind === "ink")
      return t("hmi_ink_set_diff_ink", { ink: inkName(d.channel),
        detected: t("hmi_ink_set_ink_view", { enabled: flag(d.detected.enabled), channels: d.detected.channels }),
        saved: t("hmi_ink_set_ink_view", { enabled: flag(d.saved.enabled), channels: d.saved.channels }) });
    return t("hmi_ink_set_diff_primer", { detected: flag(d.detected), saved: flag(d.saved) });
  }

  function setStatus(text, kind) {
    var s = panel.querySelector(".ink-set-status");
    s.textContent = text || "";
    s.className = "ink-set-status" + (kind ? " status status-" + kind : "");
  }

  // The heads as the printer's files describe them, two slots each, for the editor.
  function detectedRows() {
    return (payload.heads || []).filter(function (h) { return h.head >= 0 && h.head < MAX_HEADS; }).map(function (h) {
      var slots = (h.channels || []).slice(0, 2).map(function (c) { return PALETTE.indexOf(c.ink) >= 0 ? c.ink : null; });
      while (slots.length < 2) slots.push(null);
      return { head: h.head, channels: slots, on: !h.omitted };
    });
  }

  function inkSelect(value, onchange) {
    var sel = el("select", { onchange: onchange }, [el("option", { value: "", text: "–" })].concat(
      PALETTE.map(function (ink) { return el("option", { value: ink, text: inkName(ink) }); })));
    sel.value = value || "";
    return sel;
  }

  function edited() { takenOver = false; }

  function renderEditor() {
    var body = panel.querySelector(".ink-set-heads tbody");
    body.innerHTML = "";
    rows.forEach(function (r, i) {
      var num = el("input", { type: "number", min: "0", max: String(MAX_HEADS - 1), value: String(r.head),
        onchange: function () { r.head = num.value === "" ? null : Number(num.value); edited(); } });
      num.setAttribute("aria-label", t("hmi_ink_set_col_head"));
      var on = el("input", { type: "checkbox", onchange: function () { r.on = on.checked; edited(); } });
      on.checked = !!r.on;
      on.setAttribute("aria-label", t("hmi_ink_set_col_on"));
      var cells = [el("td", {}, [num])];
      [0, 1].forEach(function (j) {
        var sel = inkSelect(r.channels[j], function () { r.channels[j] = sel.value || null; edited(); });
        sel.setAttribute("aria-label", t("hmi_ink_set_col_channel", { n: j + 1 }));
        cells.push(el("td", {}, [sel]));
      });
      cells.push(el("td", {}, [on]));
      cells.push(el("td", {}, [el("button", { type: "button", text: t("hmi_ink_set_remove"),
        onclick: function () { rows.splice(i, 1); edited(); renderEditor(); } })]));
      body.appendChild(el("tr", { "data-index": String(i) }, cells));
    });
    panel.querySelector(".ink-set-add").disabled = rows.length >= MAX_HEADS;
  }

  function markField(field) {
    var m = /^heads\[(\d+)\]/.exec(field || "");
    if (!m) return;
    var tr = panel.querySelector('.ink-set-heads tr[data-index="' + m[1] + '"]');
    if (tr) { tr.className = "status-failed"; tr.style.outline = "2px solid currentColor"; tr.scrollIntoView({ block: "nearest" }); }
  }

  function confirmSet() {
    var body = { heads: rows.map(function (r) { return { head: r.head, channels: r.channels.slice(), on: !!r.on }; }),
                 primer: primerBox.checked, source: takenOver ? "detected" : "manual" };
    setStatus(t("hmi_loading"), "");
    tm.api("POST", "/api/printer/ink-set", body).then(function (res) {
      if (!res.ok) {
        setStatus(tm.errorText(res), "failed");
        if (res.data) markField(res.data.field);
        return;
      }
      render(res.data);
      setStatus(t("hmi_ink_set_confirmed"), "ok");
    });
  }

  function render(data) {
    payload = data;
    var box = panel.querySelector(".ink-set-body");
    box.innerHTML = "";
    if (!data.available) {
      box.appendChild(el("p", { className: "notice notice-info", text: t("hmi_ink_set_unavailable") }));
    } else {
      box.appendChild(el("p", { text: t("hmi_ink_set_detected", {
        heads: (data.heads || []).length, primer: t("hmi_primer_" + ((data.primer || {}).state || "off")) }) }));
    }
    box.appendChild(el("ul", { className: "muted" }, (data.sources || []).map(function (s) {
      return el("li", { text: t(s.read ? "hmi_ink_set_source_read" : "hmi_ink_set_source_unread", { path: s.path }) });
    })));
    var saved = data.saved;
    if (!saved) box.appendChild(el("p", { className: "muted", text: t("hmi_ink_set_none_saved") }));
    else box.appendChild(el("p", { className: "muted", text: t("hmi_ink_set_saved_at", {
      when: saved.confirmed_at ? tm.fmtDate(saved.confirmed_at) : t("hmi_ink_set_unknown"), source: saved.source || "" }) }));
    if (data.differs) {
      box.appendChild(el("p", { className: "notice notice-warning", text: t("hmi_ink_set_differs") }));
      box.appendChild(el("ul", {}, (data.differences || []).map(function (d) { return el("li", { text: differenceText(d) }); })));
    } else if (saved && data.available) {
      box.appendChild(el("p", { className: "status status-ok", text: t("hmi_ink_set_matches") }));
    }

    takenOver = false;
    if (saved && Array.isArray(saved.heads)) {
      rows = saved.heads.map(function (h) { return { head: h.head, channels: (h.channels || [null, null]).slice(0, 2), on: !!h.on }; });
    } else {
      rows = detectedRows();
      takenOver = !saved;
    }
    primerBox = el("input", { type: "checkbox", onchange: edited });
    primerBox.checked = saved ? !!saved.primer : (data.primer || {}).state === "on";
    var table = el("table", { className: "data ink-set-heads" }, [
      el("thead", {}, [el("tr", {}, ["hmi_ink_set_col_head", "hmi_ink_set_col_channel", "hmi_ink_set_col_channel",
        "hmi_ink_set_col_on", ""].map(function (k, i) {
        return el("th", { text: k ? t(k, { n: i }) : "" });
      }))]),
      el("tbody")
    ]);
    box.appendChild(table);
    box.appendChild(el("p", { className: "row" }, [
      el("button", { type: "button", className: "ink-set-add", text: t("hmi_ink_set_add"), onclick: function () {
        var used = rows.map(function (r) { return r.head; });
        var next = 0;
        while (used.indexOf(next) >= 0) next++;
        rows.push({ head: next, channels: [null, null], on: true });
        edited();
        renderEditor();
      } }),
      el("button", { type: "button", text: t("hmi_ink_set_take_detected"), onclick: function () {
        rows = detectedRows();
        primerBox.checked = (payload.primer || {}).state === "on";
        takenOver = true;
        renderEditor();
      } })
    ]));
    box.lastChild.lastChild.disabled = !data.available;
    box.appendChild(el("label", { className: "settings-row" }, [el("span", { text: t("hmi_ink_set_primer") }), primerBox]));
    box.appendChild(el("button", { type: "button", text: t("hmi_ink_set_confirm"), onclick: confirmSet }));
    renderEditor();
  }

  function load() {
    return tm.api("GET", "/api/printer/ink-set").then(function (res) {
      if (tm.notBuilt(res, panel.querySelector(".ink-set-body"))) return;
      if (res.ok && res.data) render(res.data); else setStatus(tm.errorText(res), "failed");
    });
  }

  function init() {
    panel = document.getElementById("ink-set-panel");
    if (!panel) return;
    var details = el("details", {}, [
      el("summary", { text: t("hmi_ink_set_title") }),
      el("div", { className: "ink-set-body" }),
      el("div", { className: "ink-set-status", role: "status" })
    ]);
    panel.appendChild(el("section", { className: "card" }, [details]));
    // The HMI's files are read afresh on every call: read them when the card is opened.
    details.addEventListener("toggle", function () { if (details.open) load(); });
    if (window.location.hash === "#ink-set") details.open = true;
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
