// The smaller pages: versions, Prepare, network sheet and the setup wizard.
(function () {
  "use strict";
  var tm = window.tm, t = tm.t, el = tm.el;

  function ready() { document.body.setAttribute("data-ready", "1"); }
  function onLoad(fn) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fn);
    else fn();
  }

  // A table of `rows` with `cols`, each {key, head (a translation key), num (a number, written as the
  // page's language writes it), date (a stored time, likewise)}; `link(row)` adds an Open link.
  function recordTable(rows, cols, link) {
    if (!rows.length) return el("p", { className: "muted", text: t("list_empty") });
    var body = el("tbody");
    rows.forEach(function (r) {
      var cells = cols.map(function (c) {
        var v = r[c.key];
        var text = v === undefined || v === null ? "" : c.num ? tm.fmtNum(v, 0) : c.date ? tm.fmtDate(v) : String(v);
        return el("td", { className: c.num ? "num" : "", "data-col": c.key, text: text });
      });
      if (link) cells.push(el("td", {}, [el("a", { href: link(r), text: t("list_open") })]));
      body.appendChild(el("tr", {}, cells));
    });
    var head = cols.map(function (c) { return el("th", { text: t(c.head) }); });
    if (link) head.push(el("th"));
    return el("table", { className: "data" }, [el("thead", {}, [el("tr", {}, head)]), body]);
  }

  function listOf(data, key) {
    if (Array.isArray(data)) return data;
    if (data && Array.isArray(data[key])) return data[key];
    if (data && Array.isArray(data.items)) return data.items;
    return [];
  }

  var FAMILY_COLS = [{ key: "family_name", head: "versions_col_artwork" }, { key: "category", head: "versions_col_part" },
                     { key: "versions", head: "versions_col_versions", num: true },
                     { key: "rips", head: "versions_col_rips", num: true }];
  var VERSION_COLS = [{ key: "version", head: "versions_col_version" }, { key: "file", head: "versions_col_file" },
                      { key: "first_seen", head: "versions_col_first_seen", date: true },
                      { key: "rips", head: "versions_col_rips" }, { key: "files", head: "versions_col_files" }];

  function showList(box, url, key, link) {
    return tm.api("GET", url).then(function (res) {
      if (tm.notBuilt(res, box)) return;
      box.innerHTML = "";
      if (!res.ok) { box.appendChild(el("div", { className: "notice notice-error", text: tm.errorText(res) })); return; }
      var rows = listOf(res.data, key);
      box.appendChild(recordTable(rows, FAMILY_COLS, link));
      return rows.length;
    });
  }

  // The versions of one job's artwork: each version with its first use and its rips. A send the
  // program refused made no rip: a version of refused sends only says so.
  function showVersions(box, jobId) {
    return tm.api("GET", "/api/jobs/" + encodeURIComponent(jobId) + "/versions").then(function (res) {
      box.innerHTML = "";
      if (!res.ok) { box.appendChild(el("div", { className: "notice notice-error", text: tm.errorText(res) })); return; }
      var d = res.data || {};
      box.appendChild(el("h2", { text: (d.family_name || d.family_key || "") + (d.category ? " \u2014 " + d.category : "") }));
      box.appendChild(recordTable((d.versions || []).map(function (v) {
        var made = (v.rips || []).filter(function (r) { return r.state !== "failed"; });
        var refused = (v.rips || []).length - made.length;
        var rips = made.length ? tm.fmtNum(made.length, 0) : refused ? t("versions_refused") : tm.fmtNum(0, 0);
        if (made.length && refused) rips += " " + t("versions_also_refused", { n: tm.fmtNum(refused, 0) });
        return { version: (v.index === d.current_version_index ? "\u25b6 " : "") + tm.fmtNum(v.index, 0), file: v.filename,
                 first_seen: v.first_seen, rips: rips,
                 files: made.length ? tm.fmtNum(made.reduce(function (n, r) { return n + (r.isi_count || 0); }, 0), 0) : "\u2014" };
      }), VERSION_COLS));
    });
  }

  function versions() {
    onLoad(function () {
      var box = document.getElementById("versions-box");
      var detail = el("div", { id: "versions-detail" });
      var asked = new URLSearchParams(location.search).get("job");
      var shown = asked ? showVersions(detail, asked) : Promise.resolve();
      shown.then(function () {
        return showList(box, "/api/versions/top?limit=50", "families",
          function (r) { return "/versions?job=" + encodeURIComponent(r.job_id); });
      }).then(function (count) {
        // Under a job's versions an empty list of the others says nothing: it is left out.
        if (asked && count === 0) box.innerHTML = "";
        box.parentNode.insertBefore(detail, box);
      }).then(ready);
    });
  }

  function netsheet() {
    onLoad(function () {
      var lan = document.getElementById("netsheet-lan");
      var remote = document.getElementById("netsheet-remote");
      var a = tm.api("GET", "/api/lan").then(function (res) {
        if (tm.notBuilt(res, lan)) return;
        lan.innerHTML = "";
        lan.appendChild(el("h2", { text: t("netsheet_lan_heading") }));
        var addrs = (res.data && res.data.addresses) || [];
        if (!addrs.length) { lan.appendChild(el("p", { text: t("netsheet_no_address") })); return; }
        addrs.forEach(function (rec) {
          var url = "http://" + rec.ip + ":" + res.data.port + "/";
          lan.appendChild(el("p", { className: "num", text: url }));
        });
        var first = "http://" + addrs[0].ip + ":" + res.data.port + "/";
        lan.appendChild(el("div", { className: "qr" }, [el("img", { src: "/api/lan/qr?url=" + encodeURIComponent(first), alt: first })]));
        if (res.data.hostname_local) lan.appendChild(el("p", { className: "num", text: "http://" + res.data.hostname_local + ":" + res.data.port + "/" }));
      });
      var b = tm.api("GET", "/api/remote-access").then(function (res) {
        if (tm.notBuilt(res, remote)) return;
        remote.innerHTML = "";
        remote.appendChild(el("h2", { text: t("netsheet_remote_heading") }));
        var d = res.data || {};
        if (typeof d.lan_url === "string" && d.lan_url) {
          remote.appendChild(el("p", { className: "num", text: d.lan_url }));
          if (d.qr_available) remote.appendChild(el("div", { className: "qr" }, [el("img", { src: "/api/remote-access/qr?which=lan", alt: d.lan_url })]));
        }
        if (typeof d.wan_url === "string" && d.wan_url) {
          remote.appendChild(el("p", { className: "num", text: d.wan_url }));
          if (d.qr_available) remote.appendChild(el("div", { className: "qr" }, [el("img", { src: "/api/remote-access/qr?which=wan", alt: d.wan_url })]));
        }
      });
      Promise.all([a, b]).then(ready);
    });
  }

  function wizard() {
    onLoad(function () {
      var errorBox = document.getElementById("wizard-error");
      function show(step) {
        document.querySelectorAll("[data-panel]").forEach(function (p) { p.hidden = p.getAttribute("data-panel") !== String(step); });
        document.querySelectorAll(".steps span").forEach(function (s) { s.classList.toggle("active", s.getAttribute("data-step") === String(step)); });
        errorBox.innerHTML = "";
      }
      function fail(res) {
        errorBox.innerHTML = "";
        errorBox.appendChild(el("div", { className: "notice notice-error", text: res.status === 501 ? t("page_not_built") : tm.errorText(res) }));
      }
      document.querySelectorAll("[data-next]").forEach(function (b) {
        b.addEventListener("click", function () { show(b.getAttribute("data-next")); });
      });
      var lang = document.getElementById("wiz-lang");
      tm.api("GET", "/api/languages").then(function (res) {
        ((res.data && res.data.available) || []).forEach(function (l) {
          var o = el("option", { value: l.code, text: l.native_name || l.code });
          if (res.data && l.code === res.data.page) o.selected = true;
          lang.appendChild(o);
        });
      });
      lang.addEventListener("change", function () {
        tm.api("PUT", "/api/language", { language: lang.value }).then(function (res) { if (res.ok) location.reload(); else fail(res); });
      });
      tm.api("GET", "/api/wizard/detect").then(function (res) {
        if (!res.ok || !res.data) return;
        var guess = function (k) { return res.data[k] && res.data[k].value ? res.data[k].value : ""; };
        var root = document.getElementById("wiz-onyx-root");
        if (!root.value) root.value = guess("onyx_root");
        var out = document.getElementById("wiz-isi-output");
        if (!out.value) out.value = guess("isi_output_folder");
      });
      // Folder checks before saving: a folder that is missing stops the save; one at a likely wrong
      // level (the RIP's top folder, its Input or Output folder) shows a warning that names the likely
      // right folder, and a second click on Save keeps it as typed; a note (presets without a
      // resolution, which the wizard cannot mend) is told and holds nothing.
      var rootInput = document.getElementById("wiz-onyx-root");
      var outputInput = document.getElementById("wiz-isi-output");
      var confirmed = null;
      function probe(path) {
        return tm.api("POST", "/api/wizard/check-onyx-folder", { path: path }).then(function (res) {
          return res.ok && res.data ? res.data : { exists: false, quicksets: 0 };
        });
      }
      function pathParts(path) {
        var sep = path.indexOf("\\") >= 0 ? "\\" : "/";
        var trimmed = path.replace(/[\\/]+$/, "");
        var cut = Math.max(trimmed.lastIndexOf("\\"), trimmed.lastIndexOf("/"));
        return { sep: sep, trimmed: trimmed, name: trimmed.slice(cut + 1), parent: cut > 0 ? trimmed.slice(0, cut) : "" };
      }
      function checkRipFolder(path) {
        if (!path) return Promise.resolve(null);
        var p = pathParts(path);
        var printer = t("wizard_check_printer_placeholder");
        var example = t("wizard_check_rip_example", { example: ["...", "Input", printer].join(p.sep) });
        return probe(path).then(function (found) {
          if (!found.exists) return { level: "error", text: t("wizard_check_not_found", { path: path }) + " " + example };
          var name = p.name.toLowerCase();
          if (name === "output")
            return { level: "warn", text: t("wizard_check_rip_is_output", { folder: [p.parent, "Input", printer].join(p.sep) }) };
          if (name === "input")
            return { level: "warn", text: t("wizard_check_rip_is_input", { folder: [p.trimmed, printer].join(p.sep) }) };
          return probe(p.trimmed + p.sep + "Input").then(function (input) {
            if (input.exists)
              return { level: "warn", text: t("wizard_check_rip_is_top", { folder: [p.trimmed, "Input", printer].join(p.sep) }) };
            if (!found.quicksets) return { level: "warn", text: t("wizard_check_no_presets") + " " + example };
            var names = (found.preset_names || []).join(", ");
            if (found.quicksets > (found.preset_names || []).length) names += ", …";
            var text = t("wizard_check_presets_found", { count: found.quicksets, names: names });
            // Folders that give no resolution are presets too, but take no PDF until one is set
            // on the dashboard: the wizard tells of them ("note") and saves all the same.
            if (!found.without_resolution) return { level: "ok", text: text };
            var bare = (found.without_resolution_names || []).join(", ");
            if (found.without_resolution > (found.without_resolution_names || []).length) bare += ", …";
            return { level: "note", text: text + " " + t("wizard_check_presets_unresolved", { count: found.without_resolution, names: bare }) };
          });
        });
      }
      function checkOutputFolder(path, ripPath) {
        if (!path) return Promise.resolve(null);
        var p = pathParts(path);
        return probe(path).then(function (found) {
          if (!found.exists)
            return { level: "error", text: t("wizard_check_not_found", { path: path }) + " " +
              t("wizard_check_output_example", { example: ["...", "Output"].join(p.sep) }) };
          var name = p.name.toLowerCase();
          if (name === "input")
            return { level: "warn", text: t("wizard_check_output_is_input", { folder: [p.parent, "Output"].join(p.sep) }) };
          var key = function (text) { return pathParts(text).trimmed.replace(/\\/g, "/").toLowerCase(); };
          var rip = ripPath ? key(ripPath) : "", own = key(path);
          if (rip && (own === rip || own.indexOf(rip + "/") === 0))
            return { level: "warn", text: t("wizard_check_output_in_presets") };
          if (name === "output") return { level: "ok", text: t("wizard_check_output_ok") };
          return probe(p.trimmed + p.sep + "Output").then(function (sub) {
            if (sub.exists) return { level: "warn", text: t("wizard_check_output_is_top", { folder: [p.trimmed, "Output"].join(p.sep) }) };
            return { level: "ok", text: t("wizard_check_output_ok") };
          });
        });
      }
      function showCheck(boxId, result) {
        var box = document.getElementById(boxId);
        box.innerHTML = "";
        if (!result) return;
        var cls = result.level === "error" ? "notice-error" : result.level === "warn" ? "notice-warn"
          : result.level === "note" ? "notice-info" : "notice-ok";
        box.appendChild(el("div", { className: "notice " + cls, "data-level": result.level, text: result.text }));
      }
      function checkFolders() {
        var root = rootInput.value.trim(), out = outputInput.value.trim();
        return Promise.all([checkRipFolder(root), checkOutputFolder(out, root)]).then(function (found) {
          showCheck("wiz-onyx-root-check", found[0]);
          showCheck("wiz-isi-output-check", found[1]);
          // The message at the top spoke of the folders as they were checked before: it goes once
          // they changed or nothing warns any more.
          var typed = root + "\n" + out;
          var warns = found.some(function (f) { return f && f.level === "warn"; });
          if (typed !== confirmed) confirmed = null;
          if (!warns || confirmed === null) errorBox.innerHTML = "";
          return found;
        });
      }
      rootInput.addEventListener("change", checkFolders);
      outputInput.addEventListener("change", checkFolders);
      document.getElementById("wiz-save").addEventListener("click", function () {
        var typed = rootInput.value.trim() + "\n" + outputInput.value.trim();
        checkFolders().then(function (found) {
          var levels = found.map(function (f) { return f ? f.level : "ok"; });
          if (levels.indexOf("error") >= 0) { confirmed = null; return; }
          if (levels.indexOf("warn") >= 0 && confirmed !== typed) {
            confirmed = typed;
            errorBox.innerHTML = "";
            errorBox.appendChild(el("div", { className: "notice notice-warn", text: t("wizard_check_save_again") }));
            return;
          }
          saveFolders();
        });
      });
      function saveFolders() {
        var body = {
          onyx_root: document.getElementById("wiz-onyx-root").value.trim(),
          isi_output_folder: document.getElementById("wiz-isi-output").value.trim(),
          machine: document.getElementById("wiz-machine").value.trim(),
          art_folders: document.getElementById("wiz-art").value.split("\n").map(function (s) { return s.trim(); }).filter(Boolean)
        };
        tm.api("POST", "/api/wizard/save", body).then(function (res) {
          if (!res.ok) { fail(res); return; }
          show(3);
          tm.api("GET", "/api/legal/eula").then(function (r) {
            var box = document.getElementById("wiz-eula");
            box.textContent = r.ok && r.data ? (r.data.text || r.data.content || "") : t("page_not_built");
            // The licence is given in English only: a page in another language says so above it.
            var note = document.getElementById("wiz-eula-language");
            if (note) note.hidden = (window.tmI18n && window.tmI18n.lang || "en") === "en";
          });
        });
      }
      // Earlier installs found on this PC (embedded in the page), an older instance that still runs,
      // and the import itself.
      var candidates = Array.isArray(window.__importCandidates) ? window.__importCandidates : [];
      var importBox = document.getElementById("wiz-import");
      var importPath = document.getElementById("wiz-import-path");
      var importResult = document.getElementById("wiz-import-result");
      function showImport() {
        importBox.hidden = false;
        var list = document.getElementById("wiz-candidates");
        list.innerHTML = "";
        candidates.forEach(function (c) {
          var pick = el("button", { type: "button", className: "secondary", text: c.path });
          pick.addEventListener("click", function () { importPath.value = c.path; });
          list.appendChild(el("p", {}, [pick, el("span", { className: "muted",
            text: " " + t("wizard_import_summary", { jobs: c.job_count, presets: c.preset_count, date: c.newest_job_date || "-" }) })]));
        });
        if (candidates.length && !importPath.value) importPath.value = candidates[0].path;
      }
      if (candidates.length) showImport();
      tm.api("GET", "/api/wizard/peer-info").then(function (res) {
        if (!res.ok || !res.data || res.data.peer_port === null) return;
        showImport();
        var box = document.getElementById("wiz-peer");
        box.appendChild(el("p", { className: "notice", text: t("wizard_import_peer_running", { port: res.data.peer_port, version: res.data.peer_version || "" }) }));
        if (!res.data.peer_supports_quit) return;
        var close = el("button", { type: "button", className: "secondary", text: t("wizard_import_close_peer") });
        close.addEventListener("click", function () {
          tm.api("POST", "/api/wizard/close-peer", { port: res.data.peer_port }).then(function (r) {
            if (r.ok) { box.innerHTML = ""; box.appendChild(el("p", { className: "notice", text: t("wizard_import_peer_closed") })); }
            else fail(r);
          });
        });
        box.appendChild(close);
      });
      document.getElementById("wiz-import-go").addEventListener("click", function () {
        tm.api("POST", "/api/wizard/import", { path: importPath.value.trim(), copy_pdfs: document.getElementById("wiz-import-pdfs").checked }).then(function (res) {
          if (!res.ok) { fail(res); return; }
          var d = res.data;
          importResult.innerHTML = "";
          importResult.appendChild(el("p", { className: "notice", text: t("wizard_import_done", { jobs: d.imported.jobs }) }));
          (d.warnings || []).forEach(function (w) { importResult.appendChild(el("p", { className: "notice notice-error", text: w })); });
          document.getElementById("wiz-onyx-root").value = d.paths.onyx_root || "";
          document.getElementById("wiz-isi-output").value = d.paths.isi_output_folder || "";
          document.getElementById("wiz-art").value = (d.paths.art_folders || []).join("\n");
        });
      });
      document.getElementById("wiz-finish").addEventListener("click", function () {
        // Without the tick the server would refuse: the page says so itself.
        if (!document.getElementById("wiz-eula-ok").checked) {
          errorBox.innerHTML = "";
          errorBox.appendChild(el("div", { className: "notice notice-error", text: t("err_licence_not_accepted") }));
          return;
        }
        tm.api("POST", "/api/wizard/finish", {
          eula_accepted: document.getElementById("wiz-eula-ok").checked,
          usage_analytics: document.getElementById("wiz-usage").checked,
          site_pulse: document.getElementById("wiz-pulse").checked
        }).then(function (res) { if (res.ok) location.href = (res.data && res.data.redirect) || "/"; else fail(res); });
      });
      show(1);
      ready();
    });
  }

  window.tmPages = { versions: versions, netsheet: netsheet, wizard: wizard };
})();
