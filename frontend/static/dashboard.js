// The dashboard: the RIP presets as tabs, sending a PDF to the chosen preset, and the submissions
// of this session (newest first).
(function () {
  "use strict";
  var tm = window.tm, t = tm.t, el = tm.el;
  var presets = [];
  var current = null;
  var savedPresets = [];   // the presets the dashboard last chose (setting selected_presets)
  var multiMode = false;
  var lastConfig = null, lastSettings = null;

  function visible(p) { return p && !p.hidden && !p.missing; }

  function presetLabel(p) { return p.name + (p.resolution ? " · " + p.resolution : ""); }

  // A preset that takes PDFs: one without a resolution the printer knows does not until it is set.
  function sendable(p) { return visible(p) && !p.no_resolution; }

  function renderTabs() {
    var tabs = document.getElementById("preset-tabs");
    var form = document.getElementById("upload-form");
    var empty = document.getElementById("preset-empty");
    tabs.innerHTML = "";
    var list = presets.filter(visible);
    empty.hidden = list.length > 0;
    form.hidden = list.length === 0;
    if (!list.length) return;
    if (!current || !list.some(function (p) { return p.id === current; })) {
      var saved = list.filter(function (p) { return savedPresets.indexOf(p.id) >= 0; })[0];
      current = (saved || list[0]).id;
    }
    list.forEach(function (p) {
      tabs.appendChild(el("button", {
        type: "button", role: "tab", className: p.id === current ? "active" : "", text: presetLabel(p),
        onclick: function () { current = p.id; rememberPreset(p.id); renderTabs(); }
      }));
    });
    var chosen = list.filter(function (p) { return p.id === current; })[0];
    preselectPart(chosen);
    document.getElementById("preset-info").textContent =
        t("dash_sending_to", { preset: presetLabel(chosen) }) + (chosen.folder ? " — " + chosen.folder : "") +
        (chosen.unknown_resolution ? " " + t("dash_resolution_unknown", { res: chosen.unknown_resolution }) : "") +
        (chosen.no_resolution ? " " + t("dash_preset_no_resolution") : "");
  }

  function loadPresets() {
    return tm.api("GET", "/api/config").then(function (res) {
      if (tm.notBuilt(res, document.getElementById("send-card"))) return;
      if (!res.ok || !res.data) {
        document.getElementById("preset-empty").hidden = false;
        document.getElementById("preset-empty").textContent = tm.errorText(res);
        return;
      }
      presets = Array.isArray(res.data.presets) ? res.data.presets : [];
      savedPresets = Array.isArray(res.data.selected_presets) ? res.data.selected_presets : [];
      multiMode = !!res.data.multi_mode;
      renderTabs();
      return res.data;
    });
  }

  // The preset tab chosen for sending is kept as the dashboard's selection, so that the next load
  // (or another PC) opens on it. Several selected presets (multi mode) are left as they are.
  function rememberPreset(id) {
    if (multiMode || (savedPresets.length === 1 && savedPresets[0] === id)) return Promise.resolve();
    savedPresets = [id];
    return tm.api("POST", "/api/config", { selected_presets: [id] });
  }

  // The part last chosen for a preset in this browser, kept across loads.
  var PART_KEY = "tm.uploadPart.";
  function storedPart(presetId) {
    try { return (presetId && window.localStorage.getItem(PART_KEY + presetId)) || ""; } catch (e) { return ""; }
  }
  function storePart(presetId, part) {
    try {
      if (!presetId) return;
      if (part) window.localStorage.setItem(PART_KEY + presetId, part);
      else window.localStorage.removeItem(PART_KEY + presetId);
    } catch (e) { /* private windows keep nothing */ }
  }

  function hasOption(pick, value) {
    for (var i = 0; i < pick.options.length; i++) if (pick.options[i].value === value) return true;
    return false;
  }

  // The part chosen last for this preset, else the part of a preset that belongs to exactly one.
  function preselectPart(preset) {
    var pick = document.getElementById("upload-part");
    var kept = storedPart(preset && preset.id);
    if (kept && hasOption(pick, kept)) { pick.value = kept; return; }
    var parts = (preset && preset.assigned_categories) || [];
    if (parts.length === 1 && hasOption(pick, parts[0])) pick.value = parts[0];
  }

  // The part pick list: the parts the program knows (tabs and parts with a printer folder).
  function renderParts(config, settings) {
    var pick = document.getElementById("upload-part");
    var chosen = pick.value;
    var names = [];
    var add = function (n) { if (typeof n === "string" && n && names.indexOf(n) < 0) names.push(n); };
    ((config && config.tab_order) || []).forEach(add);
    ((config && config.media_types) || []).forEach(add);
    Object.keys((settings && settings.media_printer_folders) || {}).forEach(add);
    pick.innerHTML = "";
    pick.appendChild(el("option", { value: "", text: t("dash_part_none") }));
    names.forEach(function (n) { pick.appendChild(el("option", { value: n, text: n })); });
    pick.value = names.indexOf(chosen) >= 0 ? chosen : "";
    if (!pick.value) preselectPart(presets.filter(function (p) { return p.id === current; })[0]);
  }

  // The visible preset whose RIP folder names the part ("Mugs_Glossy_998x750" for Mugs), or null.
  function presetNamingPart(part) {
    var want = String(part || "").trim().toLowerCase();
    if (!want) return null;
    var words = function (s) { return (" " + String(s || "").toLowerCase().replace(/[\s_\-]+/g, " ") + " "); };
    var needle = words(want);
    return presets.filter(visible).filter(function (p) {
      var folder = String(p.folder || "").split(/[\\/]/).pop();
      return words(p.raw_name).indexOf(needle) >= 0 || words(folder).indexOf(needle) >= 0;
    })[0] || null;
  }

  // Parts with a printer folder and a visible preset that serves them (with `ready`: one that takes
  // PDFs, without: one that has no resolution yet).
  function linkedParts(settings, ready) {
    var folders = (settings && settings.media_printer_folders) || {};
    var serves = function (k, test) {
      return presets.some(function (p) { return test(p) && (p.assigned_categories || []).indexOf(k) >= 0; });
    };
    return Object.keys(folders).filter(function (k) {
      if (typeof folders[k] !== "string" || !folders[k].trim()) return false;
      return ready === false ? serves(k, visible) && !serves(k, sendable) : serves(k, sendable);
    });
  }

  // The linking of a part in the card: its name, its printer folder and the preset that sends to
  // it (the one whose RIP folder names the part, until the operator picks another). Creates the
  // part, assigns the preset and makes both the upload form's choice.
  function linkForm() {
    var list = presets.filter(visible);
    var name = el("input", { type: "text", id: "link-part-name", placeholder: t("dash_media_name"),
                             "aria-label": t("dash_media_name") });
    var folder = el("input", { type: "text", id: "link-part-folder", placeholder: t("dash_printer_folder"),
                               "aria-label": t("dash_printer_folder") });
    var pick = el("select", { id: "link-part-preset", "aria-label": t("dash_next_link_preset") });
    list.forEach(function (p) { pick.appendChild(el("option", { value: p.id, text: tm.presetChoice(p) })); });
    if (current && list.some(function (p) { return p.id === current; })) pick.value = current;
    var picked = false;
    pick.addEventListener("change", function () { picked = true; });
    name.addEventListener("input", function () {
      if (picked) return;
      var named = presetNamingPart(name.value);
      if (named) pick.value = named.id;
    });
    var status = el("span", { id: "link-part-status", role: "status" });
    var save = el("button", { type: "button", id: "link-part-save", text: t("dash_next_link_save") });
    var makeFolder = el("button", { type: "button", className: "secondary", id: "link-part-create-folder",
                                    text: t("dash_create_folder"), hidden: true });
    var link = function (createFolder) {
      status.textContent = "";
      status.className = "";
      save.disabled = true;
      makeFolder.hidden = true;
      var presetId = pick.value;
      var part = "";
      var fail = function (res) {
        save.disabled = false;
        status.textContent = tm.errorText(res);
        status.className = "status status-failed";
        // A printer folder that is not there yet: the operator may have it made.
        makeFolder.hidden = !(res && res.data && res.data.code === "folder_missing");
        return null;
      };
      var body = { name: name.value, isi_folder: folder.value };
      if (createFolder) body.create_folder = true;
      var looked = createFolder ? Promise.resolve(false) : tm.folderMissingOnThisPc(folder.value).then(function (missing) {
        if (!missing) return false;
        save.disabled = false;
        status.textContent = t("err_printer_folder_missing", { path: folder.value.trim() });
        status.className = "status status-failed";
        makeFolder.hidden = false;
        return true;
      });
      looked.then(function (missing) {
        if (missing) return null;
        return tm.api("POST", "/api/create-media", body);
      }).then(function (res) {
        if (!res) return null;
        if (!res.ok) return fail(res);
        part = (res.data && res.data.created && res.data.created[0] && res.data.created[0].name) || name.value.trim();
        if (!presetId) return res;
        return tm.api("POST", "/api/presets/" + encodeURIComponent(presetId) + "/assign-multi", { tabs: [part] })
          .then(function (r) { return r.ok ? r : fail(r); });
      }).then(function (res) {
        if (!res) return null;
        if (presetId) { current = presetId; storePart(presetId, part); return rememberPreset(presetId); }
        return res;
      }).then(function (res) {
        if (!res) return;
        var form = document.getElementById("link-part");
        if (form) form.remove();
        document.getElementById("upload-part").value = "";  // the new part becomes the choice
        window.dispatchEvent(new Event("tm-config-changed"));
        return loadPresets().then(loadParts);
      });
    };
    save.addEventListener("click", function () { link(false); });
    makeFolder.addEventListener("click", function () { link(true); });
    var fields = [name, folder];
    if (list.length) fields.push(el("label", {}, [el("span", { text: t("dash_next_link_preset") + " " }), pick]));
    return el("div", { className: "row link-part", id: "link-part" }, fields.concat([save, status, makeFolder]));
  }

  // Next steps after the setup (shown after the wizard, and until a first job has reached a printer
  // folder): presets found, a part linked to its printer folder with a preset, a first job sent,
  // and that job in the printer folder.
  function renderNextSteps(config, settings, stats) {
    var card = document.getElementById("next-steps");
    var linked = linkedParts(settings);
    var tour = /(^|[?&])tour=1(&|$)/.test(location.search.slice(1));
    var arrived = stats && Number(stats.printer_folder_count) > 0;
    var sent = stats && Number(stats.total_jobs) - Number(stats.failed_count || 0) > 0;
    if (!config || (!tour && arrived)) { card.hidden = true; return; }
    if (!card.hidden && card.querySelector("#link-part")) return;  // the operator is typing
    var found = (config.presets || []).filter(visible).length;
    var unresolved = (config.presets || []).filter(function (p) { return visible(p) && p.no_resolution; });
    var waiting = linkedParts(settings, false);
    var step = function (done, text, extra) {
      return el("li", { className: done ? "done" : "" }, [el("span", { text: (done ? "\u2713 " : "") + text })].concat(extra || []));
    };
    var linkStep = null;
    var link = el("button", { type: "button", className: "secondary", id: "next-link", text: t("dash_next_link_button"), onclick: function () {
      link.replaceWith(linkForm());
      var input = document.getElementById("link-part-name");
      if (input) input.focus();
    } });
    var close = el("button", { type: "button", className: "secondary", text: t("dash_next_close"), onclick: function () {
      card.hidden = true;
      if (tour && history.replaceState) history.replaceState(null, "", location.pathname);
    } });
    var linkNotes = waiting.length ? [" ", el("span", { className: "notice-warn", id: "next-linked-unresolved",
                                                         text: t("dash_next_linked_unresolved", { parts: waiting.join(", ") }) })] : [];
    linkStep = step(linked.length > 0, linked.length ? t("dash_next_linked", { parts: linked.join(", ") })
                                                     : waiting.length ? "" : t("dash_next_link"),
                    (linked.length || waiting.length ? [] : [" ", link]).concat(linkNotes));
    var presetNotes = unresolved.length ? [" ", el("span", { className: "notice-warn", id: "next-presets-unresolved",
      text: t("dash_next_presets_unresolved", { count: unresolved.length,
                                                names: unresolved.map(function (p) { return p.name; }).join(", ") }) })] : [];
    card.innerHTML = "";
    card.appendChild(el("h2", { text: t("dash_next_heading") }));
    card.appendChild(el("ol", {}, [
      step(found > 0, found > 0 ? t("dash_next_presets_found", { count: found, folder: config.onyx_root || "" })
                                : t("dash_next_presets_none", { folder: config.onyx_root || "" }), presetNotes),
      linkStep,
      step(!!sent, t("dash_next_send")),
      step(!!arrived, t("dash_next_watch"), [" ", el("a", { href: "/jobs", text: t("nav_jobs") })])
    ]));
    card.appendChild(el("div", { className: "row" }, [close]));
    card.hidden = false;
  }

  function loadStats() {
    return tm.api("GET", "/api/jobs/stats").then(function (res) { return res.ok && res.data ? res.data : null; });
  }

  function loadParts(config) {
    return Promise.all([tm.api("GET", "/api/settings"), loadStats()]).then(function (got) {
      var res = got[0];
      var settings = res.ok && res.data ? res.data : null;
      lastConfig = config;
      lastSettings = settings;
      renderParts(config, settings);
      renderNextSteps(config, settings, got[1]);
    });
  }

  // The card follows the first job on its way to the printer folder.
  function refreshNextSteps() {
    if (!lastConfig || document.getElementById("next-steps").hidden) return;
    loadStats().then(function (stats) { renderNextSteps(lastConfig, lastSettings, stats); });
  }

  function setStatus(text, kind) {
    var s = document.getElementById("upload-status");
    s.textContent = text;
    s.className = kind ? "status status-" + kind : "";
  }

  function megabytes(bytes) { return tm.fmtMegabytes(bytes); }

  // About how many pages the PDF has, for the progress line while the server prepares them: the
  // page objects that can be seen in the file (0 when they are all packed into compressed streams,
  // or the file is too large to look through here).
  var COUNT_LIMIT_BYTES = 64 * 1048576;
  function countPages(file) {
    if (!file || file.size > COUNT_LIMIT_BYTES || typeof file.arrayBuffer !== "function") return Promise.resolve(0);
    return file.arrayBuffer().then(function (buf) {
      var text = new TextDecoder("latin1").decode(buf);
      var pages = (text.match(/\/Type\s*\/Page(?![a-zA-Z])/g) || []).length;
      return pages;
    }).catch(function () { return 0; });
  }

  // A random token under which the server lets this page follow the preparation of its upload.
  function progressToken() {
    var bytes = new Uint8Array(12);
    if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(bytes);
    else for (var i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
    return Array.prototype.map.call(bytes, function (b) { return ("0" + b.toString(16)).slice(-2); }).join("");
  }

  var PROGRESS_POLL_MS = 500;

  // Reads how many pages the server has prepared until stop() is called; each answer with a known
  // page count is handed to show(prepared, pages).
  function followPreparation(token, show) {
    var stopped = false, timer = null;
    function poll() {
      tm.api("GET", "/api/process?progress_token=" + encodeURIComponent(token)).then(function (res) {
        if (stopped) return;
        if (res.ok && res.data && Number(res.data.pages) > 0) show(Number(res.data.prepared) || 0, Number(res.data.pages));
        timer = setTimeout(poll, PROGRESS_POLL_MS);
      });
    }
    poll();
    return function stop() { stopped = true; if (timer) clearTimeout(timer); };
  }

  function send(file) {
    if (!file) { setStatus(t("dash_choose_file"), "failed"); return; }
    if (!current) return;
    var fd = new FormData();
    fd.append("file", file, file.name);
    fd.append("preset_id", current);
    var token = progressToken();
    fd.append("progress_token", token);
    var part = document.getElementById("upload-part").value.trim();
    if (part) fd.append("media_category", part);
    var button = document.getElementById("upload-send");
    button.disabled = true;
    setStatus(t("dash_sending"), "");
    var pages = 0;
    countPages(file).then(function (n) { pages = n; });
    var stopFollowing = null;
    var progress = function (sent, total, done) {
      if (!done) {
        setStatus(t("dash_upload_progress", { sent: megabytes(sent), total: megabytes(total),
                                               percent: total ? Math.floor(sent * 100 / total) : 0 }), "");
        return;
      }
      setStatus(pages > 1 ? t("dash_preparing_pages", { count: pages }) : t("dash_preparing"), "");
      // The server's own count of pages prepared so far replaces the estimate once it answers.
      if (!stopFollowing) stopFollowing = followPreparation(token, function (prepared, total) {
        if (total > 1) setStatus(t("dash_preparing_progress", { done: prepared, total: total }), "");
      });
    };
    tm.api("POST", "/api/process", fd, { progress: progress }).then(function (res) {
      if (stopFollowing) stopFollowing();
      stopFollowing = function () {};
      button.disabled = false;
      if (res.status === 501) { setStatus(t("page_not_built"), "failed"); return; }
      if (!res.ok) { setStatus(tm.errorText(res), "failed"); return; }
      // A hot folder that could not be reached keeps the prepared PDF here: nothing went to the RIP.
      var entry = res.data && (res.data.split ? res.data.entry : res.data);
      if (entry && entry.destination === "local") setStatus(t("dash_kept_local", { file: file.name }), "warning");
      else setStatus(t("dash_sent", { file: file.name }), "ok");
      document.getElementById("upload-file").value = "";
      loadHistory();
    });
  }

  // The jobs of this session: the job list's own rows from the moment this server started, so
  // the list counts exactly what the Jobs page shows for the same span (failed sends included,
  // jobs taken off the list left out); the newest HISTORY_ROWS of them, with a link to them all.
  var HISTORY_ROWS = 100;
  var sessionStart = "";

  function sessionStarted() {
    if (sessionStart) return Promise.resolve(sessionStart);
    return tm.api("GET", "/api/ping").then(function (res) {
      if (res.ok && res.data && typeof res.data.started_at === "string") sessionStart = res.data.started_at;
      return sessionStart;
    });
  }

  function historyStatus(job) {
    if (job.status === "ok" || !job.status) return job.destination === "local" ? "local" : "ok";
    return job.status;
  }

  function loadHistory() {
    var box = document.getElementById("history-box");
    return sessionStarted().then(function (since) {
      if (!since) return null;
      return tm.api("GET", "/api/jobs?limit=" + HISTORY_ROWS + "&since=" + encodeURIComponent(since));
    }).then(function (res) {
      if (!res) return;
      if (tm.notBuilt(res, box)) return;
      var list = res.ok && res.data && Array.isArray(res.data.jobs) ? res.data.jobs : [];
      box.innerHTML = "";
      box.setAttribute("data-count", String(list.length));
      if (!res.ok) { box.appendChild(el("p", { className: "failed", text: tm.errorText(res) })); return; }
      if (!list.length) { box.appendChild(el("p", { className: "muted", text: t("dash_history_empty") })); return; }
      var body = el("tbody");
      list.forEach(function (e) {
        var status = historyStatus(e);
        var cell = el("td", { className: tm.stateClass(e, status), text: tm.jobState(e, e.status || "ok") });
        if (status === "failed" && e.error_message) cell.appendChild(el("div", { className: "failed-reason", text: tm.reasonText(e.error_message) }));
        var other = tm.resolutionNote(e);
        if (other) cell.appendChild(el("div", { className: "resolution-note", text: other }));
        body.appendChild(el("tr", { className: status === "failed" ? "failed" : "" }, [
          el("td", { text: tm.fmtDate(e.timestamp) }),
          el("td", { text: e.filename || "" }),
          el("td", { text: e.preset_name || "" }),
          el("td", { text: e.category || "" }),
          cell
        ]));
      });
      box.appendChild(el("table", { className: "data" }, [
        el("thead", {}, [el("tr", {}, ["dash_col_time", "dash_col_file", "dash_col_preset", "dash_col_part", "dash_col_status"]
            .map(function (k) { return el("th", { text: t(k) }); }))]), body]));
      box.appendChild(el("p", { className: "muted" }, [
        t(list.length >= HISTORY_ROWS ? "dash_history_newest" : "dash_history_count", { count: list.length, since: tm.fmtDate(sessionStart) }), " ",
        el("a", { id: "history-on-jobs", href: "/jobs?since=" + encodeURIComponent(sessionStart), text: t("dash_history_on_jobs") })
      ]));
    });
  }

  function init() {
    var form = document.getElementById("upload-form");
    var input = document.getElementById("upload-file");
    var drop = document.getElementById("drop-zone");
    form.addEventListener("submit", function (ev) { ev.preventDefault(); send(input.files[0]); });
    drop.addEventListener("dragover", function (ev) { ev.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", function () { drop.classList.remove("over"); });
    drop.addEventListener("drop", function (ev) {
      ev.preventDefault();
      drop.classList.remove("over");
      if (ev.dataTransfer && ev.dataTransfer.files.length) send(ev.dataTransfer.files[0]);
    });
    document.getElementById("upload-part").addEventListener("change", function (ev) { storePart(current, ev.target.value); });
    Promise.all([loadPresets().then(loadParts), loadHistory()]).then(function () { document.body.setAttribute("data-ready", "1"); });
    setInterval(function () { loadHistory(); refreshNextSteps(); }, 10000);
    // The presets card changed parts or presets: the send form and the card follow.
    window.addEventListener("tm-presets-changed", function () { loadPresets().then(loadParts); });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
