// The print queue page (a day's plan: add, order, stage, status, quantities, customers) and the page
// of one queue item (its fields, artwork versions, upload of a new version, RIP jobs, customer history).
(function () {
  "use strict";
  var tm = window.tm, t = tm.t, el = tm.el;
  var STAGES = ["verify", "production"];
  var STATUSES = ["planned", "sent", "done", "canceled"];
  var JOB_PICK_LIMIT = 100;  // the newest RIP jobs offered to add from

  function ready() { document.body.setAttribute("data-ready", "1"); }
  function onLoad(fn) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fn);
    else fn();
  }
  function errorBox(res) { return el("div", { className: "notice notice-error", text: tm.errorText(res) }); }
  function baseName(path) { return String(path || "").split(/[\\/]/).pop(); }
  // A job's ink as every page shows it, with its unit.
  function inkMl(job) {
    var text = tm.inkText(job.ink_total_corrected, job.ink_total_ml);
    return text ? text + " mL" : "";
  }
  // Where a RIP job is on its road, in the page's language (as the Jobs page words it).
  function pipelineText(p) { return p && p.state ? tm.jobState({ pipeline: p }, "ok") : p && p.label ? String(p.label) : ""; }

  function select(name, values, labelPrefix, current) {
    var s = el("select", { name: name, "aria-label": t("queue_col_" + name) });
    values.forEach(function (v) {
      var o = el("option", { value: v, text: t(labelPrefix + v) });
      if (v === current) o.selected = true;
      s.appendChild(o);
    });
    return s;
  }

  function update(id, fields) { return tm.api("PUT", "/api/queue/" + id, fields); }

  // One line per candidate RIP job, each with a button that links it to the item.
  function candidateList(item, cands, onLinked) {
    if (!cands.length) return el("p", { className: "muted", text: t(item.job_id ? "queue_no_other_candidates" : "queue_no_candidates") });
    var box = el("div");
    cands.forEach(function (c) {
      var linked = c.job_id === item.job_id;
      var line = el("div", { className: "queue-candidate" + (linked ? " queue-linked" : "") }, [
        el("span", { text: t("queue_version_n", { n: c.version }) }),
        el("span", { text: c.preset_name || "" }),
        el("span", { text: c.resolution || "" }),
        el("span", { text: tm.fmtDate(c.timestamp) }),
        el("span", { text: pipelineText(c.pipeline) }),
        el("span", { "data-ink": "total", text: inkMl(c) })
      ]);
      if (!linked) {
        line.appendChild(el("button", { type: "button", text: t("queue_link_job"), onclick: function () {
          update(item.id, { job_id: c.job_id }).then(onLinked);
        } }));
      }
      box.appendChild(line);
    });
    return box;
  }

  function historyTable(rows) {
    if (!rows.length) return el("p", { className: "muted", text: t("queue_no_history") });
    var body = el("tbody");
    rows.forEach(function (h) {
      body.appendChild(el("tr", {}, [
        el("td", {}, [el("a", { href: "/job/" + h.id, text: h.filename || String(h.id) })]),
        el("td", { text: h.category || "" }),
        el("td", { className: "num", text: h.quantity == null ? "" : String(h.quantity) }),
        el("td", { text: h.stage ? t("queue_stage_" + h.stage) : "" }),
        el("td", { text: h.status ? t("queue_status_" + h.status) : "" }),
        el("td", { text: [h.rip_preset, h.rip_resolution].filter(Boolean).join(" · ") }),
        el("td", { text: h.recipe || "" }),
        el("td", { text: h.due_date || "" }),
        el("td", { text: tm.fmtDate(h.created_at) })
      ]));
    });
    var head = ["queue_col_file", "queue_part", "queue_col_quantity", "queue_col_stage", "queue_col_status",
                "queue_col_job", "job_recipe", "queue_col_due", "job_created"].map(function (k) { return el("th", { text: t(k) }); });
    return el("table", { className: "data" }, [el("thead", {}, [el("tr", {}, head)]), body]);
  }

  function showHistory(box, title, name, exclude) {
    var url = "/api/customers/" + encodeURIComponent(name) + "/history" + (exclude ? "?exclude=" + exclude : "");
    return tm.api("GET", url).then(function (res) {
      box.innerHTML = "";
      if (!res.ok) { box.appendChild(errorBox(res)); return; }
      title.textContent = t("queue_history", { name: name });
      box.appendChild(historyTable((res.data && res.data.history) || []));
    });
  }

  // ---- the day's queue ----

  function queue() {
    onLoad(function () {
      var box = document.getElementById("queue-box");
      var status = document.getElementById("queue-status");
      var dateInput = document.getElementById("queue-date");
      var form = document.getElementById("queue-add");
      var day = new URLSearchParams(location.search).get("date") || "";
      var items = [];

      function say(res, okText) { status.textContent = res.ok ? (okText || "") : tm.errorText(res); }

      function shiftDay(n) {
        var d = new Date((dateInput.value || new Date().toISOString().slice(0, 10)) + "T12:00:00");
        if (isNaN(d.getTime())) d = new Date();
        d.setDate(d.getDate() + n);
        day = d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0");
        return load();
      }

      function save(item, fields) {
        return update(item.id, fields).then(function (res) {
          say(res, t("queue_saved"));
          if (res.ok) return load();
        });
      }

      function move(index, by) {
        var ids = items.map(function (i) { return i.id; });
        var to = index + by;
        if (to < 0 || to >= ids.length) return;
        var moved = ids.splice(index, 1)[0];
        ids.splice(to, 0, moved);
        tm.api("POST", "/api/queue/reorder", { ids: ids }).then(function (res) { say(res); if (res.ok) load(); });
      }

      function field(item, name, type, cls, max) {
        var attrs = { name: name, value: item[name] == null ? "" : String(item[name]), className: cls, "aria-label": t("queue_col_" + (name === "done_count" ? "done" : name === "due_date" ? "due" : name)) };
        if (type) attrs.type = type;
        if (max) attrs.maxlength = String(max);
        var input = el("input", attrs);
        input.addEventListener("change", function () {
          var f = {};
          f[name] = type === "number" ? (input.value === "" ? null : Number(input.value)) : input.value;
          save(item, f);
        });
        return input;
      }

      function row(item, index) {
        var stage = select("stage", STAGES, "queue_stage_", item.stage);
        stage.addEventListener("change", function () { save(item, { stage: stage.value }); });
        var st = select("status", STATUSES, "queue_status_", item.status);
        st.addEventListener("change", function () { save(item, { status: st.value }); });
        var jobCell = el("td");
        if (item.job_id) {
          jobCell.appendChild(el("div", { text: item.job_name || item.job_id }));
          if (item.pipeline) jobCell.appendChild(el("div", { className: "muted", text: pipelineText(item.pipeline) }));
          jobCell.appendChild(el("button", { type: "button", text: t("queue_unlink_job"), onclick: function () { save(item, { job_id: "" }); } }));
        }
        return el("tr", { "data-item": String(item.id) }, [
          el("td", {}, [
            el("button", { type: "button", text: "\u2191", title: t("queue_move_up"), "aria-label": t("queue_move_up"), onclick: function () { move(index, -1); } }),
            el("button", { type: "button", text: "\u2193", title: t("queue_move_down"), "aria-label": t("queue_move_down"), onclick: function () { move(index, 1); } })
          ]),
          el("td", {}, [el("a", { href: "/job/" + item.id, text: item.filename || baseName(item.source_path) }),
                        el("div", { className: "muted", text: [item.preset_name, item.category].filter(Boolean).join(" · ") })]),
          el("td", {}, [stage]),
          el("td", {}, [st]),
          el("td", {}, [field(item, "quantity", "number", "queue-num")]),
          el("td", {}, [field(item, "done_count", "number", "queue-num")]),
          el("td", {}, [field(item, "due_date", "", "queue-text", 10)]),
          el("td", {}, [field(item, "customer", "", "queue-text", 120)]),
          el("td", {}, [field(item, "notes", "", "queue-text", 500)]),
          jobCell,
          el("td", { className: "num", "data-ink": "total", text: tm.inkText(item.ink_total_corrected, item.ink_total_ml) })
        ]);
      }

      function render() {
        box.innerHTML = "";
        if (!items.length) { box.appendChild(el("p", { className: "muted", text: t("queue_empty_day") })); return; }
        var body = el("tbody");
        items.forEach(function (item, index) {
          body.appendChild(row(item, index));
          if (Array.isArray(item.candidates)) {
            body.appendChild(el("tr", { className: "queue-candidates" }, [
              el("td"),
              el("td", { colspan: "10" }, [el("strong", { text: t("queue_candidates") }), candidateList(item, item.candidates, load)])
            ]));
          }
        });
        var head = ["queue_col_order", "queue_col_file", "queue_col_stage", "queue_col_status", "queue_col_quantity",
                    "queue_col_done", "queue_col_due", "queue_col_customer", "queue_col_notes", "queue_col_job",
                    "queue_col_ink"].map(function (k) { return el("th", { text: t(k) }); });
        box.appendChild(el("table", { className: "data queue-table" }, [el("thead", {}, [el("tr", {}, head)]), body]));
      }

      function load() {
        return tm.api("GET", "/api/queue" + (day ? "?date=" + encodeURIComponent(day) : "")).then(function (res) {
          if (tm.notBuilt(res, box)) return;
          if (!res.ok) { box.innerHTML = ""; box.appendChild(errorBox(res)); return; }
          day = res.data.date;
          dateInput.value = day;
          history.replaceState(null, "", "/queue?date=" + encodeURIComponent(day));
          items = res.data.items || [];
          render();
        });
      }

      function loadCustomers() {
        var cbox = document.getElementById("queue-customer-box");
        var hbox = document.getElementById("queue-history-box");
        var list = document.getElementById("queue-customer-list");
        return tm.api("GET", "/api/customers").then(function (res) {
          cbox.innerHTML = "";
          list.innerHTML = "";
          if (!res.ok) { cbox.appendChild(errorBox(res)); return; }
          var customers = (res.data && res.data.customers) || [];
          if (!customers.length) cbox.appendChild(el("p", { className: "muted", text: t("queue_no_customers") }));
          customers.forEach(function (c) {
            list.appendChild(el("option", { value: c.name }));
            cbox.appendChild(el("button", { type: "button", className: "queue-customer",
              text: c.name + " (" + tm.plural("queue_customer_items", c.jobs) + ")",
              onclick: function () {
                var title = el("h3");
                var inner = el("div");
                hbox.innerHTML = "";
                hbox.appendChild(title);
                hbox.appendChild(inner);
                showHistory(inner, title, c.name);
              } }));
          });
        });
      }

      function loadPresets() {
        var sel = form.querySelector("select[name=preset_id]");
        return tm.api("GET", "/api/config").then(function (res) {
          var presets = res.ok && res.data && Array.isArray(res.data.presets) ? res.data.presets : [];
          presets.forEach(function (p) {
            if (p && p.id) sel.appendChild(el("option", { value: p.id, text: tm.presetChoice(p) }));
          });
        });
      }

      // The RIP jobs to add from, newest first, each named as the Jobs page lists it.
      function loadJobs() {
        var sel = document.getElementById("queue-job-pick");
        return tm.api("GET", "/api/jobs?limit=" + JOB_PICK_LIMIT).then(function (res) {
          var jobs = res.ok ? (Array.isArray(res.data) ? res.data : (res.data && res.data.jobs) || []) : [];
          sel.innerHTML = "";
          if (!jobs.length) {
            sel.appendChild(el("option", { value: "", text: t("queue_job_pick_none") }));
            return;
          }
          sel.appendChild(el("option", { value: "", text: t("queue_job_pick") }));
          jobs.forEach(function (j) {
            if (!j || !j.id) return;
            var words = [j.filename, j.preset_name, j.category, tm.fmtDate(j.timestamp), tm.jobState(j, j.status || "ok")];
            sel.appendChild(el("option", { value: j.id, text: words.filter(Boolean).join(" · ") }));
          });
        });
      }

      function formMode() {
        var file = form.querySelector("input[name=form]:checked").value === "file";
        form.querySelector(".queue-form-job").hidden = file;
        form.querySelector(".queue-form-file").hidden = !file;
        return file ? "file" : "job";
      }

      form.addEventListener("change", function (ev) { if (ev.target.name === "form") formMode(); });
      form.addEventListener("submit", function (ev) {
        ev.preventDefault();
        var fd = new FormData(form);
        var body = { date: day, quantity: Number(fd.get("quantity")) || 1, due_date: fd.get("due_date"),
                     customer: fd.get("customer"), notes: fd.get("notes") };
        var out = form.querySelector(".status");
        if (formMode() === "job") {
          body.job_id = fd.get("job_id");
          if (!body.job_id) { out.textContent = t("queue_job_pick_required"); return; }
        } else { body.path = fd.get("path"); body.preset_id = fd.get("preset_id"); body.category = fd.get("category"); }
        tm.api("POST", "/api/queue", body).then(function (res) {
          out.textContent = res.ok ? t("queue_added") : tm.errorText(res);
          if (res.ok) { load(); loadCustomers(); }
        });
      });
      document.getElementById("queue-prev").addEventListener("click", function () { shiftDay(-1); });
      document.getElementById("queue-next").addEventListener("click", function () { shiftDay(1); });
      document.getElementById("queue-today").addEventListener("click", function () { day = ""; load(); });
      dateInput.addEventListener("change", function () { day = dateInput.value; load(); });

      Promise.all([load(), loadCustomers(), loadPresets(), loadJobs()]).then(ready, ready);
    });
  }

  // ---- one queue item ----

  function job() {
    onLoad(function () {
      var main = document.querySelector("main[data-item-id]");
      var id = main ? main.getAttribute("data-item-id") : "";
      if (!/^\d+$/.test(id)) id = (location.pathname.match(/\/job\/(\d+)/) || [])[1] || "";
      var box = document.getElementById("job-box");
      var edit = document.getElementById("job-edit");
      var upload = document.getElementById("job-upload");
      var loaded = null;

      edit.querySelector("select[name=stage]").replaceWith(select("stage", STAGES, "queue_stage_", ""));
      edit.querySelector("select[name=status]").replaceWith(select("status", STATUSES, "queue_status_", ""));

      function fill(item) {
        ["stage", "status", "quantity", "done_count", "due_date", "customer", "recipe", "notes"].forEach(function (k) {
          var input = edit.elements[k];
          if (!input) return;
          var value = item[k] == null ? "" : String(item[k]);
          if (input.tagName === "SELECT" && !Array.prototype.some.call(input.options, function (o) { return o.value === value; }))
            input.appendChild(el("option", { value: value, text: "\u2014" }));
          input.value = value;
        });
      }

      function details(item) {
        box.innerHTML = "";
        box.appendChild(el("h2", { text: item.filename || baseName(item.source_path) }));
        var facts = [
          ["job_day", tm.fmtDate(item.queue_date)], ["job_preset", item.preset_name], ["job_part", item.category],
          ["queue_col_job", item.job_name || item.job_id], ["job_pipeline", pipelineText(item.pipeline)],
          ["job_created", tm.fmtDate(item.created_at)], ["queue_status_sent", tm.fmtDate(item.sent_at)],
          ["queue_status_done", tm.fmtDate(item.done_at)]
        ].filter(function (f) { return f[1]; });
        var dl = el("dl", { className: "card" });
        facts.forEach(function (f) { dl.appendChild(el("dt", { text: t(f[0]) })); dl.appendChild(el("dd", { text: String(f[1]) })); });
        box.appendChild(dl);
        var back = document.getElementById("job-back");
        if (item.queue_date) back.href = "/queue?date=" + encodeURIComponent(item.queue_date);
      }

      function versions(item) {
        var list = document.getElementById("job-version-list");
        list.innerHTML = "";
        [item.source_path].concat(item.versions || []).forEach(function (p, i) {
          if (!p) return;
          list.appendChild(el("li", { value: String(i + 1) }, [
            el("a", { href: "/api/queue/" + id + "/art?v=" + (i + 1), text: t("queue_version_n", { n: i + 1 }) + ": " + baseName(p) })
          ]));
        });
        document.getElementById("job-versions").hidden = false;
      }

      function load() {
        return tm.api("GET", "/api/queue/" + id).then(function (res) {
          if (tm.notBuilt(res, box)) return;
          if (!res.ok) { box.innerHTML = ""; box.appendChild(errorBox(res)); return; }
          loaded = res.data.item || {};
          details(loaded);
          fill(loaded);
          versions(loaded);
          edit.hidden = false;
          upload.hidden = false;
          var cands = document.getElementById("job-candidates");
          var cbox = document.getElementById("job-candidate-box");
          cbox.innerHTML = "";
          cbox.appendChild(candidateList(loaded, loaded.candidates || [], load));
          cands.hidden = false;
          var hist = document.getElementById("job-history");
          hist.hidden = !loaded.customer;
          if (loaded.customer)
            return showHistory(document.getElementById("job-history-box"), document.getElementById("job-history-title"),
                               loaded.customer, id);
        });
      }

      edit.addEventListener("submit", function (ev) {
        ev.preventDefault();
        var out = edit.querySelector(".status");
        var fields = {};
        ["stage", "status", "quantity", "done_count", "due_date", "customer", "recipe", "notes"].forEach(function (k) {
          var v = edit.elements[k].value;
          var was = loaded && loaded[k] != null ? String(loaded[k]) : "";
          if (v !== was) fields[k] = (k === "quantity" || k === "done_count") ? (v === "" ? null : Number(v)) : v;
        });
        if (!Object.keys(fields).length) { out.textContent = t("queue_saved"); return; }
        update(id, fields).then(function (res) {
          out.textContent = res.ok ? t("queue_saved") : tm.errorText(res);
          if (res.ok) load();
        });
      });

      upload.addEventListener("submit", function (ev) {
        ev.preventDefault();
        var out = upload.querySelector(".status");
        tm.api("POST", "/api/queue/" + id + "/upload-version", new FormData(upload)).then(function (res) {
          out.textContent = res.ok ? t("job_version_uploaded") : tm.errorText(res);
          if (res.ok) { upload.reset(); load(); }
        });
      });

      load().then(ready, ready);
    });
  }

  window.tmQueue = { queue: queue, job: job };
})();
