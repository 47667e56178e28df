// Folder settings: the state of every configured folder (reachable, waiting copies, ISI watcher),
// the step-by-step folder test, printer-folder index runs, sign-in to shares, the support report
// and a folder picker (drives, shares, sub-folders, search by name) that other screens can open
// through window.tmFolderPicker.open(startPath, onPick).
// Talks to /api/folders/state, /api/folders/check, /api/folders/index[/status],
// /api/folders/reveal, /api/folders/diagnostics, /api/folders/connect, /api/browse-folders and
// /api/resolve-folder.
(function () {
  "use strict";
  var css = document.createElement("link");
  css.rel = "stylesheet";
  css.href = "/static/folders.css";
  document.head.appendChild(css);

  var FALLBACK = {
    folders_title: "Folders",
    folders_refresh: "Refresh",
    folders_test: "Test",
    folders_testing: "Testing…",
    folders_index: "Adopt ripped files",
    folders_open: "Open",
    folders_sign_in: "Sign in",
    folders_report: "Report for support",
    folders_copy: "Copy",
    folders_copied: "Copied",
    folders_close: "Close",
    folders_on_this_pc: "on this PC",
    folders_on_another_pc: "on another PC",
    folders_reachable: "reachable",
    folders_not_reachable: "not reachable",
    folders_not_checked: "not checked yet",
    folders_not_set: "not set",
    folders_waiting: "{count} waiting",
    folders_watcher: "ISI watcher: {state}",
    folders_name_onyx_root: "RIP presets folder",
    folders_name_isi_output: "RIP output folder",
    folders_name_scan_codes: "Scan code folder",
    folders_watcher_off: "off",
    folders_watcher_starting: "starting",
    folders_watcher_waiting: "waiting for the folder",
    folders_watcher_watching: "watching",
    folders_watcher_not_set: "no folder set",
    folders_last_checked: "checked {ago}",
    folders_test_ok: "Everything works in this folder.",
    folders_test_failed: "Something does not work in this folder.",
    folders_index_running: "Adopting ripped files: {done} of {total}",
    folders_index_done: "{added} added, {updated} updated, {unchanged} unchanged of {scanned} files",
    folders_index_failed: "Could not adopt the ripped files ({code}).",
    folders_sign_in_title: "Sign in to {host}",
    folders_user: "User name",
    folders_password: "Password",
    folders_signed_in: "Signed in. Testing the folder again…",
    folders_pick: "Choose folder",
    folders_use_folder: "Use this folder",
    folders_up: "Up",
    folders_drives: "Drives",
    folders_desktop: "Desktop",
    folders_network: "Network",
    folders_network_hint: "Type the name of the other PC, for instance \\\\PC-02, then press Go.",
    folders_go: "Go",
    folders_find: "Find by name",
    folders_not_found_name: "No folder named {name} was found.",
    folders_empty: "No folders here."
  };
  function T(key, vars) {
    var text = window.tm && window.tm.t ? window.tm.t(key, vars) : null;
    if (!text || text === key) text = (window.__i18n && window.__i18n[key]) || FALLBACK[key] || key;
    Object.keys(vars || {}).forEach(function (k) { text = text.split("{" + k + "}").join(String(vars[k])); });
    return text;
  }

  // The shared helpers of tm-common.js (loaded here when the page does not have them yet).
  var el, api;
  function withCommon(start) {
    if (window.tm && window.tm.api) { start(); return; }
    var script = document.createElement("script");
    script.src = "/static/tm-common.js";
    script.onload = start;
    document.head.appendChild(script);
  }
  function call(method, url, body) {
    return window.tm.api(method, url, body).then(function (res) {
      res.data = res.data || {};
      return res;
    });
  }

  function shareRoot(path) {
    var parts = String(path || "").replace(/\//g, "\\").split("\\").filter(Boolean);
    if (!/^[\\/]{2}/.test(path || "") || !parts.length) return "";
    return "\\\\" + parts.slice(0, 2).join("\\");
  }

  function ago(ts) {
    if (!ts) return "";
    var s = Math.max(0, Date.now() / 1000 - ts);
    if (s < 60) return "moments ago";
    if (s < 3600) return Math.floor(s / 60) + " min ago";
    if (s < 86400) return Math.floor(s / 3600) + " h ago";
    return Math.floor(s / 86400) + " d ago";
  }

  withCommon(function () {
    el = window.tm.el;
    api = call;
    // ---- folder state ----------------------------------------------------------------------
    var panel = document.getElementById("folders-panel");
    if (!panel) {
      panel = el("section", { id: "folders-panel" });
      (document.querySelector("main") || document.body).appendChild(panel);
    }
    var list = el("div", { className: "fo-list" });
    var detail = el("div", { className: "fo-detail" });
    var indexLine = el("div", { className: "fo-index muted" });
    panel.appendChild(el("div", { className: "fo-head" }, [
      el("h2", { text: T("folders_title") }),
      el("button", { type: "button", text: T("folders_refresh"), onclick: refresh }),
      el("button", { type: "button", text: T("folders_report"), onclick: showReport })
    ]));
    panel.appendChild(list);
    panel.appendChild(indexLine);
    panel.appendChild(detail);

    var REVEALABLE = { onyx_root: 1, isi_output: 1, scan_codes: 1 };
    var NEEDS_SIGN_IN = { sign_in_refused: 1, access_denied: 1 };

    function statusOf(f) {
      if (!f.path) return { cls: "unset", text: T("folders_not_set") };
      if (f.reachable === true) return { cls: "ok", text: T("folders_reachable") };
      if (f.reachable === null || f.reachable === undefined) return { cls: "unknown", text: T("folders_not_checked") };
      return { cls: "bad", text: T("folders_not_reachable") };
    }

    // The folder's name in the page's language; a part's printer folder is named by its part.
    function nameOf(f) {
      var key = "folders_name_" + f.id;
      return FALLBACK[key] ? T(key) : f.name;
    }
    function watcherState(state) {
      var key = "folders_watcher_" + state;
      return FALLBACK[key] ? T(key) : state;
    }

    function render(data) {
      list.innerHTML = "";
      (data.folders || []).forEach(function (f) {
        if (!f.shown) return;
        var st = statusOf(f);
        var info = [el("span", { className: "fo-name", text: nameOf(f) }),
                    el("span", { className: "fo-path", text: f.path || "—" }),
                    el("span", { className: "fo-where muted", text: f.path ? T(f.remote ? "folders_on_another_pc" : "folders_on_this_pc") : "" }),
                    el("span", { className: "fo-status fo-" + st.cls, text: st.text })];
        if (f.waiting) info.push(el("span", { className: "fo-waiting", text: T("folders_waiting", { count: f.waiting }) }));
        if (f.watcher) info.push(el("span", { className: "muted", text: T("folders_watcher", { state: watcherState(f.watcher) }) }));
        if (f.remote && f.checked_at) info.push(el("span", { className: "muted", text: T("folders_last_checked", { ago: ago(f.checked_at) }) }));
        var actions = [];
        if (f.path) actions.push(el("button", { type: "button", text: T("folders_test"), onclick: function (e) { runTest(f, e.target); } }));
        if (f.path && REVEALABLE[f.id]) actions.push(el("button", { type: "button", text: T("folders_open"), onclick: function () { reveal(f); } }));
        if (f.path && f.role === "printer" && f.id !== "scan_codes") {
          actions.push(el("button", { type: "button", text: T("folders_index"), onclick: function () { startIndex(f); } }));
        }
        if (f.remote && shareRoot(f.path)) {
          actions.push(el("button", { type: "button", className: NEEDS_SIGN_IN[f.code] ? "fo-attention" : "",
                                      text: T("folders_sign_in"), onclick: function () { signIn(f); } }));
        }
        var row = el("div", { className: "fo-row" }, [el("div", { className: "fo-info" }, info), el("div", { className: "fo-actions" }, actions)]);
        if (f.message) row.appendChild(el("div", { className: "fo-message", text: f.message }));
        list.appendChild(row);
      });
    }

    function refresh() {
      return api("GET", "/api/folders/state").then(function (res) {
        if (res.status === 501) return;
        if (!res.ok) { list.textContent = res.data.error || ("HTTP " + res.status); return; }
        render(res.data);
      });
    }

    function reveal(f) {
      api("POST", "/api/folders/reveal", { key: f.id }).then(function (res) {
        if (!res.ok) showMessage(res.data.error || ("HTTP " + res.status), true);
      });
    }

    function showMessage(text, bad) {
      detail.innerHTML = "";
      detail.appendChild(el("div", { className: "fo-message" + (bad ? " fo-bad" : ""), text: text }));
    }

    // ---- folder test -----------------------------------------------------------------------
    function runTest(f, button) {
      var label = button.textContent;
      button.disabled = true;
      button.textContent = T("folders_testing");
      return api("POST", "/api/folders/check", { key: f.id }).then(function (res) {
        button.disabled = false;
        button.textContent = label;
        if (!res.ok) { showMessage(res.data.error || ("HTTP " + res.status), true); return; }
        showTest(f, res.data);
        refresh();
      });
    }

    function showTest(f, r) {
      detail.innerHTML = "";
      var box = el("div", { className: "fo-test" }, [
        el("h3", { text: nameOf(f) + " — " + (r.ok ? T("folders_test_ok") : T("folders_test_failed")) })
      ]);
      var table = el("table", { className: "fo-steps" });
      (r.steps || []).forEach(function (s) {
        table.appendChild(el("tr", { className: s.ok ? "fo-ok" : "fo-bad" }, [
          el("td", { text: s.ok ? "✓" : "✗" }),
          el("td", { text: s.key }),
          el("td", { className: "muted", text: s.ms + " ms" }),
          el("td", { text: [s.detail, s.ok ? "" : s.message].filter(Boolean).join(" — ") })
        ]));
      });
      box.appendChild(table);
      var needs = (r.steps || []).some(function (s) { return NEEDS_SIGN_IN[s.code]; });
      if (needs && r.host) box.appendChild(el("button", { type: "button", text: T("folders_sign_in"), onclick: function () { signIn(f); } }));
      detail.appendChild(box);
    }

    // ---- index runs ------------------------------------------------------------------------
    var indexTimer = null;
    function startIndex(f) {
      api("POST", "/api/folders/index", { key: f.id }).then(function (res) {
        if (res.status !== 202 && res.status !== 409) { showMessage(res.data.error || ("HTTP " + res.status), true); return; }
        pollIndex();
      });
    }
    function pollIndex() {
      clearTimeout(indexTimer);
      api("GET", "/api/folders/index/status").then(function (res) {
        if (!res.ok) return;
        var run = res.data.running, last = res.data.last;
        if (run) {
          indexLine.textContent = run.name + ": " + T("folders_index_running", { done: run.done, total: run.total });
          indexTimer = setTimeout(pollIndex, 1000);
        } else if (last) {
          indexLine.textContent = last.name + ": " + (last.ok ? T("folders_index_done", last) : T("folders_index_failed", { code: last.code }));
          refresh();
        }
      });
    }

    // ---- sign-in ---------------------------------------------------------------------------
    function signIn(f) {
      var host = shareRoot(f.path);
      detail.innerHTML = "";
      var user = el("input", { type: "text", autocomplete: "username" });
      var pass = el("input", { type: "password", autocomplete: "current-password" });
      var out = el("div", { className: "fo-message" });
      var form = el("form", { className: "fo-signin" }, [
        el("h3", { text: T("folders_sign_in_title", { host: host }) }),
        el("label", {}, [T("folders_user"), user]),
        el("label", {}, [T("folders_password"), pass]),
        el("button", { type: "submit", text: T("folders_sign_in") }),
        out
      ]);
      form.addEventListener("submit", function (e) {
        e.preventDefault();
        api("POST", "/api/folders/connect", { host: host, user: user.value, password: pass.value }).then(function (res) {
          pass.value = "";
          if (res.data.ok) {
            out.className = "fo-message fo-ok";
            out.textContent = T("folders_signed_in");
            if (f.id) runTest(f, el("button", {}));
            else refresh();
          } else {
            out.className = "fo-message fo-bad";
            out.textContent = res.data.message || res.data.error || ("HTTP " + res.status);
          }
        });
      });
      detail.appendChild(form);
      user.focus();
    }

    // ---- support report --------------------------------------------------------------------
    function showReport() {
      api("GET", "/api/folders/diagnostics").then(function (res) {
        if (!res.ok) { showMessage(res.data.error || ("HTTP " + res.status), true); return; }
        detail.innerHTML = "";
        var area = el("textarea", { className: "fo-report", readonly: true, rows: 18 });
        area.value = res.data.text || "";
        var copy = el("button", { type: "button", text: T("folders_copy"), onclick: function () {
          area.select();
          var done = function () { copy.textContent = T("folders_copied"); };
          if (navigator.clipboard) navigator.clipboard.writeText(area.value).then(done, function () { document.execCommand("copy"); done(); });
          else { document.execCommand("copy"); done(); }
        } });
        detail.appendChild(el("div", { className: "fo-test" }, [area, copy,
          el("button", { type: "button", text: T("folders_close"), onclick: function () { detail.innerHTML = ""; } })]));
      });
    }

    // ---- folder picker ---------------------------------------------------------------------
    function openPicker(startPath, onPick) {
      var overlay = el("div", { className: "fo-overlay" });
      var box = el("div", { className: "fo-picker", role: "dialog" });
      var input = el("input", { type: "text", className: "fo-picker-path", value: startPath || "" });
      var entries = el("ul", { className: "fo-entries" });
      var msg = el("div", { className: "fo-message" });
      var current = "";
      function close() { overlay.remove(); }
      function go(path) {
        msg.textContent = "";
        msg.className = "fo-message";
        api("POST", "/api/browse-folders", { path: path }).then(function (res) {
          entries.innerHTML = "";
          if (!res.ok) {
            msg.className = "fo-message fo-bad";
            msg.textContent = res.data.error || ("HTTP " + res.status);
            if (res.data.code === "needs_sign_in" && res.data.host) {
              msg.appendChild(el("button", { type: "button", text: T("folders_sign_in"), onclick: function () {
                close();
                signIn({ id: "", name: res.data.host, path: res.data.host });
              } }));
            }
            return;
          }
          current = res.data.path || "";
          input.value = current;
          if (res.data.is_network_hint) { msg.textContent = T("folders_network_hint"); input.value = "\\\\"; input.focus(); return; }
          if (!res.data.dirs.length) entries.appendChild(el("li", { className: "muted", text: T("folders_empty") }));
          res.data.dirs.forEach(function (d) {
            var target = res.data.is_drives ? d : (current.replace(/[\\/]+$/, "") + (current.indexOf("/") === 0 ? "/" : "\\") + d);
            entries.appendChild(el("li", {}, [el("button", { type: "button", className: "link", text: d, onclick: function () { go(target); } })]));
          });
        });
      }
      function up() {
        var p = current.replace(/[\\/]+$/, "");
        var cut = Math.max(p.lastIndexOf("\\"), p.lastIndexOf("/"));
        if (cut <= 1 || /^\\\\[^\\]+$/.test(p)) { go("drives"); return; }
        go(p.slice(0, cut + (/^[A-Za-z]:$/.test(p.slice(0, cut)) ? 1 : 0)) || "/");
      }
      function find() {
        var name = input.value.trim();
        api("POST", "/api/resolve-folder", { name: name }).then(function (res) {
          if (!res.ok) { msg.className = "fo-message fo-bad"; msg.textContent = res.data.error || ("HTTP " + res.status); return; }
          if (!res.data.found) { msg.className = "fo-message fo-bad"; msg.textContent = T("folders_not_found_name", { name: name }); return; }
          if (res.data.alternatives) {
            entries.innerHTML = "";
            res.data.alternatives.forEach(function (p) {
              entries.appendChild(el("li", {}, [el("button", { type: "button", className: "link", text: p, onclick: function () { go(p); } })]));
            });
          } else {
            go(res.data.path);
          }
        });
      }
      input.addEventListener("keydown", function (e) { if (e.key === "Enter") { e.preventDefault(); go(input.value); } });
      box.appendChild(el("h3", { text: T("folders_pick") }));
      box.appendChild(el("div", { className: "fo-picker-bar" }, [
        el("button", { type: "button", text: T("folders_drives"), onclick: function () { go("drives"); } }),
        el("button", { type: "button", text: T("folders_desktop"), onclick: function () { go("desktop"); } }),
        el("button", { type: "button", text: T("folders_network"), onclick: function () { go("network"); } }),
        el("button", { type: "button", text: T("folders_up"), onclick: up })
      ]));
      box.appendChild(el("div", { className: "fo-picker-bar" }, [input,
        el("button", { type: "button", text: T("folders_go"), onclick: function () { go(input.value); } }),
        el("button", { type: "button", text: T("folders_find"), onclick: find })]));
      box.appendChild(msg);
      box.appendChild(entries);
      box.appendChild(el("div", { className: "fo-picker-bar" }, [
        el("button", { type: "button", text: T("folders_use_folder"), onclick: function () {
          var chosen = current || input.value.trim();
          close();
          if (onPick && chosen) onPick(chosen);
        } }),
        el("button", { type: "button", text: T("folders_close"), onclick: close })
      ]));
      overlay.appendChild(box);
      overlay.addEventListener("click", function (e) { if (e.target === overlay) close(); });
      document.body.appendChild(overlay);
      go(startPath || "drives");
    }
    window.tmFolderPicker = { open: openPicker };

    refresh();
    setInterval(function () { if (!document.hidden) refresh(); }, 10000);
  });
})();
