// The job list: search, paging, totals, removing a job from the list, the operator's groups of one
// part and moving a job's ripped files to the top of the printer's list.
(function () {
  "use strict";
  var tm = window.tm, t = tm.t, el = tm.el;
  var PAGE = 50;
  var offset = 0;
  var search = "";
  var part = "";
  var groups = {};
  // A link may ask for the jobs from a moment on (the dashboard's "since Tollmark started").
  var since = new URLSearchParams(location.search).get("since") || "";
  var currency = "";  // the settings' ink currency, so the export carries the cost per print
  var listCost = null;  // the cost terms of the last list (`cost`), for the Inks view

  // The "Export CSV" link for what the list shows.
  function setExportLink() {
    var q = [];
    if (search) q.push("search=" + encodeURIComponent(search));
    if (since) q.push("since=" + encodeURIComponent(since));
    if (part) q.push("category=" + encodeURIComponent(part));
    if (currency) q.push("currency=" + encodeURIComponent(currency));
    document.getElementById("jobs-export").setAttribute("href", "/api/jobs/export.csv?" + q.join("&"));
  }

  function partUrl(rest) { return "/api/media/" + encodeURIComponent(part) + "/groups" + (rest || ""); }

  function afterChange(r) {
    if (!r.ok) return alert(tm.errorText(r));
    // Deleting and freeing space leave some files alone (held open, or outside the program's folders).
    if (r.data && r.data.failed && r.data.failed.length) alert(t("jobs_files_left_alone", { files: r.data.failed.join("\n") }));
    load();
  }

  // The groups of the chosen part with their counts, and the buttons that rename or delete one.
  function showGroups(data) {
    var list = document.getElementById("groups-list");
    list.innerHTML = "";
    document.getElementById("group-new").hidden = !part;
    groups = (data && data.groups) || {};
    if (!part) return;
    Object.keys(groups).sort(function (a, b) { return groups[a].order - groups[b].order; }).forEach(function (id) {
      var g = groups[id];
      list.appendChild(el("span", { className: "chip" }, [
        g.name + " (" + g.count + ")",
        el("button", { type: "button", className: "link", text: t("jobs_group_rename"), onclick: function () {
          var name = prompt(t("jobs_group_name_prompt"), g.name);
          if (name !== null) tm.api("PUT", partUrl("/" + encodeURIComponent(id)), { name: name }).then(afterChange);
        } }),
        el("button", { type: "button", className: "link", text: t("jobs_group_delete"), onclick: function () {
          if (confirm(t("jobs_group_delete_confirm", { name: g.name })))
            tm.api("DELETE", partUrl("/" + encodeURIComponent(id))).then(afterChange);
        } })
      ]));
    });
    if (data && typeof data.loose_total === "number")
      list.appendChild(el("span", { className: "muted", text: t("jobs_loose", { count: data.loose_total }) }));
  }

  function groupCell(job) {
    if (!part) return el("td", { text: "" });
    var pick = el("select", { onchange: function () {
      tm.api("PUT", "/api/jobs/" + encodeURIComponent(job.id) + "/group", { group: pick.value }).then(afterChange);
    } }, [el("option", { value: "", text: t("jobs_group_none") })]);
    Object.keys(groups).forEach(function (id) { pick.appendChild(el("option", { value: id, text: groups[id].name })); });
    pick.value = job.group || "";
    return el("td", {}, [pick]);
  }

  function loadParts() {
    return tm.api("GET", "/api/settings").then(function (res) {
      var pick = document.getElementById("jobs-part");
      pick.innerHTML = "";
      pick.appendChild(el("option", { value: "", text: t("jobs_part_all") }));
      var folders = (res.ok && res.data && res.data.media_printer_folders) || {};
      currency = (res.ok && res.data && typeof res.data.ink_currency === "string") ? res.data.ink_currency : "";
      setExportLink();
      Object.keys(folders).forEach(function (name) { pick.appendChild(el("option", { value: name, text: name })); });
      pick.value = part;
    });
  }

  function inkOf(job) { return tm.inkText(job.ink_total_corrected, job.ink_total_ml); }

  // The ink's cost in the settings' currency (`cost` of the list): of one print, and of the prints
  // the print log counted for the job; a job the print log has no print of says so instead of a
  // cost of nothing.
  function costCells(job, cost, logged) {
    var priced = cost && cost.priced;
    var one = priced && typeof job.cost_per_print === "number" ? tm.fmtMoney(job.cost_per_print, cost.currency) : "";
    var p = job.prints;
    var made = priced && logged && typeof p.cost_printed === "number" && p.currency === cost.currency
      ? tm.fmtMoney(p.cost_printed, cost.currency) : "";
    var printed = el("td", { className: "num", "data-cost": "printed", text: made });
    if (priced && !logged && job.status !== "failed")
      printed.appendChild(el("span", { className: "muted", text: t("jobs_cost_printed_unlogged") }));
    return [el("td", { className: "num", "data-cost": "per-print", text: one }), printed];
  }

  // Without a price in the settings' currency the page says so and leads to where prices are typed.
  function showCostNote(cost) {
    var note = document.getElementById("jobs-cost-note");
    if (!note) return;
    note.innerHTML = "";
    note.hidden = !cost || cost.priced;
    // A notice is laid out as a flex box, which would show it even while hidden.
    note.className = note.hidden ? "" : "notice notice-info";
    if (note.hidden) return;
    var place = t("dash_set_title") + " \u2192 " + t("dash_set_group_ink");
    note.appendChild(document.createTextNode(t("jobs_no_ink_price", { currency: String(cost.currency || "").toUpperCase() }) + " "));
    note.appendChild(el("a", { href: "/#ink-cost", text: t("jobs_set_ink_price", { place: place }) }));
  }

  // The status cell: the state, and for a failed job the reason it failed (its stored error).
  function statusCell(job, status, printed) {
    var cell = el("td", { className: tm.stateClass(job, status), text: tm.jobState(job, status) + (printed ? " · " + printed : "") });
    if (status === "failed" && job.error_message)
      cell.appendChild(el("div", { className: "failed-reason", text: tm.reasonText(job.error_message) }));
    var other = tm.resolutionNote(job);
    if (other) cell.appendChild(el("div", { className: "resolution-note", text: other }));
    return cell;
  }

  // The actions of a row: a failed job never reached the RIP, so it has no versions, recipe,
  // ripped files or ripped view; what is left is its notes, taking it off the list and deleting it.
  function actionsOf(status, job, a) {
    var shown = status === "failed" ? [a.notes, a.remove, a.del]
      : [el("a", { href: "/versions?job=" + encodeURIComponent(job.id), text: t("jobs_versions") }), a.recipe, a.top,
         a.inks, a.notes, a.rename, a.remove, a.free, a.del];
    var out = [];
    shown.forEach(function (n, i) { if (i) out.push(" "); out.push(n); });
    return out;
  }

  function load() {
    var url = "/api/jobs?limit=" + PAGE + "&offset=" + offset + (search ? "&search=" + encodeURIComponent(search) : "") +
      (part ? "&category=" + encodeURIComponent(part) : "") + (since ? "&since=" + encodeURIComponent(since) : "");
    return tm.api("GET", url).then(function (res) {
      var box = document.getElementById("jobs-box");
      if (tm.notBuilt(res, box)) return;
      var body = document.getElementById("jobs-body");
      body.innerHTML = "";
      if (!res.ok) { body.appendChild(el("tr", {}, [el("td", { colspan: "11", text: tm.errorText(res) })])); return; }
      var jobs = Array.isArray(res.data) ? res.data : (res.data && res.data.jobs) || [];
      var cost = res.data && res.data.cost;
      listCost = cost;
      showGroups(res.data);
      showCostNote(cost);
      if (!jobs.length) body.appendChild(el("tr", {}, [el("td", { colspan: "11", className: "muted", text: t("jobs_empty") })]));
      jobs.forEach(function (job) {
        var status = job.status || "ok";
        var jobUrl = "/api/jobs/" + encodeURIComponent(job.id);
        var remove = el("button", {
          type: "button", className: "link", text: t("jobs_remove"),
          onclick: function () {
            tm.api("GET", jobUrl + "/remove-preview").then(function (p) {
              var files = p.ok ? tm.plural("jobs_remove_files", p.data.isi_count) : "";
              if (!confirm(t("jobs_remove_confirm", { file: job.filename || "" }) + (files ? "\n" + files : ""))) return;
              tm.api("POST", jobUrl + "/remove", {}).then(function (r) {
                if (r.status === 409 && confirm(tm.errorText(r))) return tm.api("POST", jobUrl + "/remove", { force: true });
                return r;
              }).then(function (r) {
                if (!r) return;
                if (r.ok && r.data.failed && r.data.failed.length) alert(t("jobs_remove_failed", { files: r.data.failed.join("\n") }));
                if (r.ok) load(); else alert(tm.errorText(r));
              });
            });
          }
        });
        var rename = el("button", {
          type: "button", className: "link", text: t("jobs_rename"),
          onclick: function () {
            var name = prompt(t("jobs_rename_prompt"), job.filename || "");
            if (name !== null) tm.api("PUT", jobUrl + "/rename", { new_name: name }).then(afterChange);
          }
        });
        var notes = el("button", {
          type: "button", className: "link", text: t("jobs_notes"),
          onclick: function () {
            var text = prompt(t("jobs_notes_prompt"), job.notes || "");
            if (text !== null) tm.api("PUT", jobUrl + "/notes", { notes: text }).then(afterChange);
          }
        });
        var del = el("button", {
          type: "button", className: "link", text: t("jobs_delete"),
          onclick: function () {
            if (confirm(t("jobs_delete_confirm", { file: job.filename || "" }))) tm.api("DELETE", jobUrl).then(afterChange);
          }
        });
        var free = el("button", {
          type: "button", className: "link", text: t("jobs_free_space"),
          onclick: function () {
            var ask = { job_ids: [job.id], dry_run: true };
            tm.api("POST", "/api/jobs/files-delete", ask).then(function (d) {
              if (!d.ok) return alert(tm.errorText(d));
              if (d.data.skipped.length) return alert(t("jobs_free_space_busy"));
              var mb = tm.fmtMegabytes(d.data.freed_bytes);
              if (!confirm(t("jobs_free_space_confirm", { mb: mb }))) return;
              tm.api("POST", "/api/jobs/files-delete", { job_ids: [job.id] }).then(afterChange);
            });
          }
        });
        var top = el("button", {
          type: "button", className: "link", text: t("jobs_to_top"),
          onclick: function () {
            tm.api("POST", "/api/jobs/" + encodeURIComponent(job.id) + "/bump-isi", {}).then(function (r) {
              alert(r.ok ? tm.plural("jobs_to_top_done", r.data.touched) : tm.errorText(r));
            });
          }
        });
        var recipe = el("button", {
          type: "button", className: "link", text: t("hmi_recipe_link"),
          onclick: function () {
            var card = document.getElementById("recipe-card");
            if (!card || !window.tmHmi) return;
            card.hidden = false;
            window.tmHmi.showRecipe(job.id, document.getElementById("recipe-box"));
            card.scrollIntoView();
          }
        });
        // Print counts only for a job the print log knows of (not "0 printed, 0 stopped" everywhere).
        var logged = job.prints && ((Number(job.prints.printed) || 0) + (Number(job.prints.stopped) || 0)) > 0;
        var printed = window.tmHmi && logged ? window.tmHmi.printsText(job.prints) : "";
        var inks = el("button", {
          type: "button", className: "link", text: t("jobs_ripped_view"),
          onclick: function () { showRipped(job); }
        });
        // Only a job the list says has a picture is asked for one.
        var thumb = "";
        if (job.thumbnail) {
          thumb = el("img", { className: "job-thumb", alt: "", loading: "lazy", width: 48,
            src: "/api/jobs/" + encodeURIComponent(job.id) + "/thumbnail" });
          thumb.onerror = function () { thumb.remove(); };
        }
        body.appendChild(el("tr", { className: status === "failed" ? "failed" : "" }, [
          el("td", { className: "num", text: tm.fmtDate(job.timestamp) }),
          el("td", {}, [thumb, " ", job.filename || ""]),
          el("td", { text: job.preset_name || "" }),
          el("td", { text: job.category || "" }),
          el("td", { "data-col": "resolution", text: tm.resolutionText(job) }),
          el("td", { className: "num", "data-ink": "total", text: inkOf(job) })
        ].concat(costCells(job, cost, logged), [
          statusCell(job, status, printed),
          groupCell(job),
          el("td", { className: "no-print" }, actionsOf(status, job, { recipe: recipe, top: top, inks: inks, notes: notes,
            rename: rename, remove: remove, free: free, del: del }))
        ])));
      });
      setExportLink();
      document.getElementById("jobs-page").textContent = t("jobs_range", { from: offset + 1, to: offset + jobs.length });
      document.getElementById("jobs-prev").disabled = offset === 0;
      document.getElementById("jobs-next").disabled = jobs.length < PAGE;
    });
  }

  // The totals line: each figure the server reports under its translated label (a figure the
  // page has no label for is left out rather than shown under its raw key).
  var STAT_LABELS = [
    ["total_jobs", "jobs_stat_total_jobs"], ["jobs_today", "jobs_stat_jobs_today"],
    ["total_ink_ml", "jobs_stat_total_ink_ml"], ["optimized_count", "jobs_stat_optimized_count"],
    ["clean_count", "jobs_stat_clean_count"], ["failed_count", "jobs_stat_failed_count"]
  ];

  function statValue(key, v) {
    if (key === "total_ink_ml") return tm.fmtNum(v, 2);
    return typeof v === "number" ? tm.fmtNum(v, 0) : String(v);
  }

  // Pages of a job split into page files: the split count, else the highest page of its ripped files.
  function pageCount(job) {
    var n = Number(job.split_page_count) || 0;
    (job.artifacts || []).forEach(function (a) {
      if (a.role === "isi" || a.role === "onyx_pdf") n = Math.max(n, Number(a.page_num) || 0);
    });
    return n;
  }

  // The ink planes the RIP made of a job, one by one or as a simulated print on a substrate; a job
  // of several pages gets a page picker.
  function showRipped(job) {
    var box = document.getElementById("ripped-view");
    var base = "/api/jobs/" + encodeURIComponent(job.id);
    var channel = document.getElementById("ripped-channel");
    var substrate = document.getElementById("ripped-substrate");
    var page = document.getElementById("ripped-page");
    var img = document.getElementById("ripped-image");
    var note = document.getElementById("ripped-note");
    document.getElementById("ripped-title").textContent = job.filename || "";
    // The job's one ink figure and, where the ink is priced, its cost of one print beside it.
    var figures = [], ink = inkOf(job);
    if (ink) figures.push(t("jobs_col_ink") + ": " + ink);
    if (listCost && listCost.priced && typeof job.cost_per_print === "number")
      figures.push(t("jobs_col_cost_per_print") + ": " + tm.fmtMoney(job.cost_per_print, listCost.currency));
    document.getElementById("ripped-figures").textContent = figures.join(" \u00b7 ");
    box.hidden = false;
    var pages = pageCount(job);
    page.innerHTML = "";
    for (var i = 0; i < pages; i++) page.appendChild(el("option", { value: String(i), text: t("jobs_ripped_page_of", { page: i + 1, pages: pages }) }));
    document.getElementById("ripped-page-box").hidden = pages < 2;
    function pageArg() { return pages > 1 ? "page=" + encodeURIComponent(page.value) + "&" : ""; }
    function draw() {
      img.src = base + "/ripped?" + pageArg() + "channel=" + encodeURIComponent(channel.value) +
        "&substrate=" + encodeURIComponent(substrate.value) + "&h=700";
    }
    function info() {
      var chosen = channel.value;
      channel.innerHTML = "";
      img.removeAttribute("src");
      note.textContent = "";
      tm.api("GET", base + "/ripped/info" + (pages > 1 ? "?page=" + encodeURIComponent(page.value) : "")).then(function (res) {
        if (!res.ok) { note.textContent = tm.errorText(res); return; }
        if (!res.data.available) { note.textContent = t("jobs_ripped_unavailable", { reason: res.data.reason }); return; }
        channel.appendChild(el("option", { value: "composite", text: t("jobs_ripped_composite") }));
        res.data.planes.forEach(function (key) {
          var empty = res.data.empty.indexOf(key) >= 0;
          channel.appendChild(el("option", { value: key,
            text: (res.data.labels[key] || key) + (empty ? " (" + t("jobs_ripped_empty") + ")" : "") }));
        });
        if (chosen && res.data.planes.indexOf(chosen) >= 0) channel.value = chosen;
        draw();
      });
    }
    channel.value = "";
    channel.onchange = draw;
    substrate.onchange = draw;
    page.onchange = info;
    info();
  }

  function loadStats() {
    return tm.api("GET", "/api/jobs/stats").then(function (res) {
      var box = document.getElementById("jobs-stats");
      box.innerHTML = "";
      if (!res.ok || !res.data || typeof res.data !== "object") return;
      STAT_LABELS.forEach(function (pair) {
        var v = res.data[pair[0]];
        if (typeof v !== "number" && typeof v !== "string") return;
        box.appendChild(el("span", { className: "stat", "data-stat": pair[0] }, [
          t(pair[1]) + " ", el("strong", { className: "num", text: statValue(pair[0], v) })]));
      });
    });
  }

  function showSince() {
    var line = document.getElementById("jobs-since");
    if (!line || !since) return;
    line.appendChild(document.createTextNode(t("jobs_since", { since: tm.fmtDate(since) }) + " "));
    line.appendChild(el("a", { href: "/jobs", text: t("jobs_since_all") }));
    line.hidden = false;
  }

  function init() {
    showSince();
    document.getElementById("jobs-filter").addEventListener("submit", function (ev) {
      ev.preventDefault();
      search = document.getElementById("jobs-search").value.trim();
      offset = 0;
      load();
    });
    document.getElementById("ripped-close").addEventListener("click", function () {
      document.getElementById("ripped-view").hidden = true;
    });
    document.getElementById("jobs-prev").addEventListener("click", function () { offset = Math.max(0, offset - PAGE); load(); });
    document.getElementById("jobs-next").addEventListener("click", function () { offset += PAGE; load(); });
    document.getElementById("jobs-part").addEventListener("change", function (ev) { part = ev.target.value; offset = 0; load(); });
    document.getElementById("group-new").addEventListener("click", function () {
      var name = prompt(t("jobs_group_name_prompt"), "");
      if (name !== null) tm.api("POST", partUrl(), { name: name }).then(afterChange);
    });
    Promise.all([loadParts(), load(), loadStats()]).then(function () { document.body.setAttribute("data-ready", "1"); });
    // Jobs move on while the page is open: refresh the list and its totals while it is shown.
    setInterval(function () { if (!document.hidden) { load(); loadStats(); } }, 5000);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
