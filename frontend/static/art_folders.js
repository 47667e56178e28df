// Art folders on the dashboard: pin and unpin folders, see their PDFs as the scanner last listed
// them (still copying, already sent), preview a file, keep a note on it and send it to a preset.
// Talks to /api/art-files, /api/art-files/rescan, /api/art-folders, /api/art-preview,
// /api/file-notes/... and /api/process-file; presets come from /api/config.
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;
  var panel = null, presets = [], timer = null;

  function setStatus(text, kind) {
    var s = panel.querySelector(".art-status");
    s.textContent = text || "";
    s.className = "art-status" + (kind ? " status status-" + kind : "");
  }

  function presetSelect() {
    var sel = el("select", { "aria-label": t("dash_art_preset") });
    presets.filter(function (p) { return !p.hidden && !p.missing; }).forEach(function (p) {
      sel.appendChild(el("option", { value: p.id, text: p.name || p.id }));
    });
    return sel;
  }

  function send(file, sel) {
    setStatus(t("dash_sending"), "");
    tm.api("POST", "/api/process-file", { path: file.path, preset_id: sel.value }).then(function (res) {
      if (!res.ok) { setStatus(tm.errorText(res), "failed"); return; }
      var name = res.data.split ? res.data.original_filename : res.data.filename;
      setStatus(t("dash_art_sent", { name: name || file.name }), "ok");
      load();
    });
  }

  function noteUrl(group, file) {
    return "/api/file-notes/" + encodeURIComponent(group.name || "art") + "/" + encodeURIComponent(file.name) +
      "?folder=" + encodeURIComponent(group.path);
  }

  function editNote(group, file) {
    tm.api("GET", noteUrl(group, file)).then(function (res) {
      var current = res.ok && res.data ? res.data.note || "" : "";
      var note = window.prompt(t("dash_art_note_prompt", { name: file.name }), current);
      if (note === null) return;
      tm.api("POST", noteUrl(group, file), { note: note }).then(function (r) {
        setStatus(r.ok ? t("dash_art_note_saved") : tm.errorText(r), r.ok ? "ok" : "failed");
      });
    });
  }

  function fileRows(group, files) {
    return files.map(function (f) {
      var sel = presetSelect();
      var go = el("button", { type: "button", text: t("dash_art_send"), onclick: function () { send(f, sel); } });
      go.disabled = !!f.copying;
      var state = f.copying ? t("dash_art_copying") : (f.job_status ? t("status_" + f.job_status) : "");
      var open = function (ev) {
        if (!tm.openPagePreview || ev.ctrlKey || ev.metaKey) return;
        ev.preventDefault();
        tm.openPagePreview(f.path, f.name);
      };
      var thumb = tm.previewUrl ? el("img", { className: "art-thumb", loading: "lazy", alt: "",
        src: tm.previewUrl(f.path, { h: "thumb" }) + (f.modified ? "&v=" + f.modified : "") }) : "";
      return el("tr", {}, [
        el("td", {}, [thumb]),
        el("td", {}, [el("a", { href: "/api/art-preview?path=" + encodeURIComponent(f.path), target: "_blank",
          rel: "noopener", text: f.name, onclick: open })]),
        el("td", { text: tm.fmtPageMm(f) }),
        el("td", { text: f.modified ? new Date(f.modified * 1000).toLocaleString() : "" }),
        el("td", { text: state }),
        el("td", {}, [sel, go,
          el("button", { type: "button", className: "link", text: t("dash_art_note"),
            onclick: function () { editNote(group, f); } })])
      ]);
    });
  }

  function groupCard(g) {
    var head = el("div", { className: "art-group-head" }, [
      el("strong", { text: g.name }), " ",
      el("span", { className: "muted", text: g.path }), " ",
      el("span", { className: "status status-" + (g.state === "ok" ? "ok" : "failed"), text: t("dash_art_state_" + g.state) }),
      el("button", { type: "button", className: "link", text: t("dash_art_rescan"), onclick: function () {
        tm.api("POST", "/api/art-files/rescan", { path: g.path }).then(function () { load(); });
      } }),
      el("button", { type: "button", className: "link", text: t("dash_art_unpin"), onclick: function () {
        tm.api("DELETE", "/api/art-folders", { path: g.path }).then(function () { load(); });
      } })
    ]);
    var rows = fileRows(g, g.files || []);
    (g.subfolders || []).forEach(function (s) {
      rows.push(el("tr", {}, [el("th", { colspan: "6", text: s.name })]));
      rows = rows.concat(fileRows(g, s.files || []));
    });
    var body = rows.length ? el("table", { className: "data" }, [el("tbody", {}, rows)])
                           : el("p", { className: "muted", text: t("dash_art_no_files") });
    return el("div", { className: "art-group" }, [head, body]);
  }

  function render(data) {
    var list = panel.querySelector(".art-list");
    list.innerHTML = "";
    var groups = data && Array.isArray(data.groups) ? data.groups : [];
    if (!groups.length) list.appendChild(el("p", { className: "muted", text: t("dash_art_none") }));
    groups.forEach(function (g) { list.appendChild(groupCard(g)); });
    clearTimeout(timer);
    timer = setTimeout(load, ((data && data.scan_interval) || 5) * 1000);
  }

  function load() {
    return tm.api("GET", "/api/art-files").then(function (res) {
      if (tm.notBuilt(res, panel.querySelector(".art-list"))) return;
      if (res.ok) render(res.data); else setStatus(tm.errorText(res), "failed");
    });
  }

  function pin(path) {
    tm.api("POST", "/api/art-folders", { path: path }).then(function (res) {
      setStatus(res.ok ? "" : tm.errorText(res), res.ok ? "" : "failed");
      if (res.ok) load();
    });
  }

  function init() {
    panel = document.getElementById("art-folders-panel");
    if (!panel) return;
    var input = el("input", { type: "text", placeholder: t("dash_art_pin_hint"), "aria-label": t("dash_art_pin_hint") });
    panel.appendChild(el("section", { className: "card" }, [
      el("h2", { text: t("dash_art_title") }),
      el("form", { onsubmit: function (ev) { ev.preventDefault(); pin(input.value); input.value = ""; } }, [
        input, el("button", { type: "submit", text: t("dash_art_pin") })]),
      el("div", { className: "art-status" }),
      el("div", { className: "art-list" })
    ]));
    tm.api("GET", "/api/config").then(function (res) {
      presets = res.ok && res.data && Array.isArray(res.data.presets) ? res.data.presets : [];
      load();
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
