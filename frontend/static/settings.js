// The general settings screen: folders, naming of ripped files (with a live preview), alert,
// ink prices, local networks, printer name and consents. Reads GET /api/settings and saves only
// the fields the operator changed with PUT /api/settings; the server checks them all before it
// changes any. Also shows the part library (/api/parts-folders) and what the HMI knows
// (/api/discover-parts).
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;
  var panel = null, loaded = null, inputs = {};

  var TEXT_FIELDS = ["onyx_root", "onyx_exe_path", "art_source", "isi_output_folder", "autoprep_parts_root",
                     "scan_code_folder", "printer_name", "alert_color", "isi_naming_template", "ink_currency"];
  var BOOL_FIELDS = ["scan_code_enabled", "usage_analytics", "site_pulse"];

  function setStatus(text, kind) {
    var s = panel.querySelector(".settings-status");
    s.textContent = text || "";
    s.className = "settings-status" + (kind ? " status status-" + kind : "");
  }

  function row(key, input) {
    inputs[key] = input;
    return el("label", { className: "settings-row" }, [el("span", { text: t("dash_set_" + key) }), input]);
  }

  function group(heading, children) {
    return el("fieldset", { className: "settings-group" }, [el("legend", { text: t(heading) })].concat(children));
  }

  function preview() {
    var out = panel.querySelector(".naming-preview");
    tm.api("GET", "/api/naming/preview?template=" + encodeURIComponent(inputs.isi_naming_template.value))
      .then(function (res) {
        if (!res.ok || !res.data) { out.textContent = tm.errorText(res); return; }
        out.textContent = res.data.ok ? t("dash_set_naming_example", { name: res.data.name, source: res.data.source })
                                      : res.data.error;
      });
  }

  // Ink prices as a table: one row per currency and ink, plus an empty row to add one.
  function priceRows() { return Array.prototype.slice.call(panel.querySelectorAll(".ink-prices tbody tr")); }
  function pricesFromTable() {
    var prices = {};
    priceRows().forEach(function (tr) {
      var f = tr.querySelectorAll("input");
      var ink = f[0].value.trim(), price = f[1].value.trim(), cur = f[2].value.trim().toLowerCase();
      if (!ink && !price) return;
      if (!ink || !cur || price === "" || !isFinite(Number(price)) || Number(price) < 0)
        throw new Error(t("dash_set_price_invalid", { ink: ink || "?", currency: cur || "?" }));
      (prices[cur] = prices[cur] || {})[ink] = Number(price);
    });
    return prices;
  }
  function sameAs(a, b) {
    var canon = function (o) {
      return JSON.stringify(Object.keys(o || {}).sort().map(function (c) {
        return [c, Object.keys(o[c] || {}).sort().map(function (i) { return [i, Number(o[c][i])]; })];
      }));
    };
    return canon(a) === canon(b);
  }
  function priceRow(ink, price, cur) {
    return el("tr", {}, [
      el("td", {}, [el("input", { type: "text", value: ink, "aria-label": t("dash_set_price_ink"), size: "10" })]),
      el("td", {}, [el("input", { type: "number", min: "0", step: "any", value: price, "aria-label": t("dash_set_price_per_litre") })]),
      el("td", {}, [el("input", { type: "text", value: cur, "aria-label": t("dash_set_price_currency"), size: "4", maxlength: "3" })])
    ]);
  }
  function pricesTable(prices) {
    var rows = [];
    Object.keys(prices || {}).forEach(function (cur) {
      Object.keys(prices[cur] || {}).forEach(function (ink) { rows.push(priceRow(ink, String(prices[cur][ink]), cur)); });
    });
    rows.push(priceRow("", "", (inputs.ink_currency && inputs.ink_currency.value) || ""));
    var table = el("table", { className: "data ink-prices" }, [
      el("thead", {}, [el("tr", {}, [el("th", { text: t("dash_set_price_ink") }), el("th", { text: t("dash_set_price_per_litre") }),
                                      el("th", { text: t("dash_set_price_currency") })])]),
      el("tbody", {}, rows)]);
    return table;
  }

  function changes() {
    var body = {};
    TEXT_FIELDS.forEach(function (k) { if (inputs[k].value !== String(loaded[k] == null ? "" : loaded[k])) body[k] = inputs[k].value; });
    BOOL_FIELDS.forEach(function (k) { if (inputs[k].checked !== !!loaded[k]) body[k] = inputs[k].checked; });
    if (Number(inputs.alert_volume.value) !== Number(loaded.alert_volume)) body.alert_volume = inputs.alert_volume.value;
    var nets = (loaded.lan_networks || []).join(", ");
    if (inputs.lan_networks.value !== nets) body.lan_networks = inputs.lan_networks.value;
    var prices = pricesFromTable();
    if (!sameAs(prices, loaded.ink_prices)) body.ink_prices = prices;
    return body;
  }

  function save() {
    var body;
    try { body = changes(); } catch (e) { setStatus(e.message, "failed"); return; }
    if (!Object.keys(body).length) { setStatus(t("dash_set_nothing_changed"), ""); return; }
    tm.api("PUT", "/api/settings", body).then(function (res) {
      if (!res.ok) { setStatus(tm.errorText(res), "failed"); return; }
      setStatus(t("dash_set_saved"), "ok");
      load();
    });
  }

  function renderParts() {
    var box = panel.querySelector(".settings-parts");
    tm.api("GET", "/api/parts-folders").then(function (res) {
      box.innerHTML = "";
      if (!res.ok || !res.data) return;
      var d = res.data;
      if (!d.parts_root) {
        var places = (d.looked_in || []).map(function (p) { return d.looked_in_printer_pc && /^[A-Za-z]:/.test(p) ? p.replace(/\//g, "\\") : p; }).join(", ");
        box.appendChild(el("p", { className: "muted", id: "settings-no-parts-root",
                                  text: t(d.looked_in_printer_pc ? "dash_set_no_parts_root_here" : "dash_set_no_parts_root", { places: places }) }));
        return;
      }
      box.appendChild(el("p", { className: "muted", text: d.parts_root }));
      var rows = (d.folders || []).map(function (f) {
        return el("tr", {}, [el("td", { text: f.name }),
          el("td", { text: f.height_in == null ? t("dash_set_no_part_file") : f.height_in + " in" })]);
      });
      box.appendChild(el("table", { className: "data" }, [el("tbody", {}, rows)]));
    });
    tm.api("GET", "/api/discover-parts").then(function (res) {
      if (res.ok && res.data && res.data.artwork_source_path)
        box.appendChild(el("p", { text: t("dash_set_hmi_art_source", { path: res.data.artwork_source_path }) }));
    });
  }

  function render(s) {
    loaded = s;
    inputs = {};
    var form = panel.querySelector(".settings-form");
    form.innerHTML = "";
    var text = function (k) { return row(k, el("input", { type: "text", value: s[k] == null ? "" : s[k] })); };
    var check = function (k) {
      var box = el("input", { type: "checkbox" });
      box.checked = !!s[k];
      return row(k, box);
    };
    // The folders and programs of the PC are chosen on the PC: another device sees them only.
    var pcKeys = ["onyx_root", "isi_output_folder", "onyx_exe_path", "art_source", "autoprep_parts_root",
      "scan_code_folder"];
    var folderRows = pcKeys.map(text);
    if (s.caller_is_this_pc === false) {
      pcKeys.forEach(function (k) { inputs[k].readOnly = true; });
      folderRows.unshift(el("p", { className: "muted", text: t("dash_set_folders_on_this_pc") }));
    }
    form.appendChild(group("dash_set_group_folders", folderRows.concat([check("scan_code_enabled")])));
    form.appendChild(group("dash_set_group_naming", [text("isi_naming_template"),
      el("p", { className: "muted", text: t("dash_set_tokens", { tokens: (s.isi_naming_tokens || []).join(" ") }) }),
      el("p", { className: "naming-preview" })]));
    inputs.isi_naming_template.addEventListener("input", preview);
    form.appendChild(group("dash_set_group_printer", [text("printer_name"), text("alert_color"),
      row("alert_volume", el("input", { type: "number", min: "0", max: "100", value: s.alert_volume }))]));
    var ink = group("dash_set_group_ink", [text("ink_currency"),
      el("div", { className: "settings-row settings-row-top" }, [el("span", { text: t("dash_set_ink_prices") }), pricesTable(s.ink_prices)])]);
    ink.id = "ink-cost";  // the pages that show no cost without a price lead here (/#ink-cost)
    form.appendChild(ink);
    form.appendChild(group("dash_set_group_network", [row("lan_networks",
      el("input", { type: "text", value: (s.lan_networks || []).join(", ") }))]));
    form.appendChild(group("dash_set_group_consents", [check("usage_analytics"), check("site_pulse")]));
    form.appendChild(el("p", { className: "muted", text: t("dash_set_about", {
      printer: s.printer_display_name, host: s.hostname, jobs: tm.fmtNum(s.history_jobs, 0),
      mb: tm.fmtNum(s.history_db_bytes / 1048576, 1) }) }));
    form.appendChild(el("button", { type: "submit", text: t("dash_set_save") }));
    preview();
    renderParts();
  }

  // A link to /#ink-cost opens the settings at their Ink cost group.
  var askedShown = false;
  function showAsked() {
    if (askedShown) return;
    askedShown = true;
    var target = location.hash === "#ink-cost" ? document.getElementById("ink-cost") : null;
    if (!target) return;
    panel.querySelector("details").open = true;
    target.scrollIntoView();
  }

  function load() {
    return tm.api("GET", "/api/settings").then(function (res) {
      if (tm.notBuilt(res, panel.querySelector(".settings-form"))) return;
      if (res.ok) render(res.data); else setStatus(tm.errorText(res), "failed");
      showAsked();
    });
  }

  function init() {
    panel = document.getElementById("settings-panel");
    if (!panel) return;
    panel.appendChild(el("section", { className: "card" }, [
      el("details", {}, [
        el("summary", { text: t("dash_set_title") }),
        el("form", { className: "settings-form", onsubmit: function (ev) { ev.preventDefault(); save(); } }),
        el("div", { className: "settings-status" }),
        el("h3", { text: t("dash_set_parts_title") }),
        el("div", { className: "settings-parts" })
      ])
    ]));
    load();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
