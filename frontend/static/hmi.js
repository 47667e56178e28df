// The printer side of the job list: a job's prints and recipe (current, kept, part default for
// queue prints, keep), and the print log of a time range with its totals.
(function () {
  "use strict";
  var tm = window.tm, t = tm.t, el = tm.el;

  function fmt(v) {
    if (v === null || v === undefined) return "–";
    if (typeof v === "boolean") return v ? t("hmi_yes") : t("hmi_no");
    return String(v);
  }

  function valuesTable(values, compare) {
    var rows = Object.keys(values || {}).map(function (k) {
      var changed = compare && JSON.stringify(compare[k]) !== JSON.stringify(values[k]);
      return el("tr", { className: changed ? "changed" : "" }, [el("td", { text: k }), el("td", { className: "num", text: fmt(values[k]) })]);
    });
    return el("table", { className: "data" }, [el("tbody", {}, rows)]);
  }

  // The job's recipe panel inside `box`.
  function showRecipe(jobId, box) {
    box.innerHTML = "";
    box.appendChild(el("p", { className: "muted", text: t("hmi_loading") }));
    return tm.api("GET", "/api/jobs/" + encodeURIComponent(jobId) + "/recipe").then(function (res) {
      box.innerHTML = "";
      if (!res.ok) { box.appendChild(el("p", { className: "status-failed", text: tm.errorText(res) })); return; }
      var d = res.data, cur = d.current || {};
      // A recipe the part's folder did not let be read is told as such, not as no recipe.
      box.appendChild(el("h3", { text: t("hmi_recipe_current") + ": " + t(cur.unread ? "hmi_source_unread" : "hmi_source_" + cur.source) }));
      if (cur.file) box.appendChild(el("p", { className: "muted", text: cur.file }));
      if (cur.values) box.appendChild(valuesTable(cur.values, d.kept && d.kept.values));
      if (d.kept) {
        box.appendChild(el("p", { text: t("hmi_recipe_kept", { when: tm.fmtDate(d.recorded_at || ""), reason: d.kept.reason }) }));
        if (d.changed_since_kept) box.appendChild(el("p", { className: "notice notice-warning", text: t("hmi_recipe_changed") }));
      } else {
        box.appendChild(el("p", { className: "muted", text: t("hmi_recipe_none_kept") }));
      }
      if (d.queue) {
        box.appendChild(el("p", { text: d.queue.source === "none" ? t("hmi_queue_no_default") :
          (d.queue.differs ? t("hmi_queue_differs") : t("hmi_queue_same")) }));
      }
      if (d.manual) { box.appendChild(el("h3", { text: t("hmi_recipe_manual") })); box.appendChild(valuesTable(d.manual)); }
      var status = el("span", { className: "status", role: "status" });
      var keep = el("button", { type: "button", text: t("hmi_recipe_keep"), onclick: function () {
        tm.api("POST", "/api/jobs/" + encodeURIComponent(jobId) + "/recipe/keep", {}).then(function (r) {
          if (!r.ok) { status.textContent = tm.errorText(r); return; }
          status.textContent = r.data.created ? t("hmi_recipe_kept_now") : t("hmi_recipe_kept_same");
          showRecipe(jobId, box);
        });
      } });
      keep.disabled = cur.source === "none";
      box.appendChild(el("p", { className: "no-print" }, [keep, " ", status]));
    });
  }

  // "3 printed, 1 stopped" for a job record's `prints` summary.
  function printsText(prints) {
    if (!prints) return "";
    return t("hmi_prints_summary", { printed: prints.printed || 0, stopped: prints.stopped || 0 });
  }

  function showPrintLog() {
    var box = document.getElementById("print-log-box");
    if (!box) return;
    var form = document.getElementById("print-log-filter");
    var q = "?limit=200";
    var from = form.elements.from.value, to = form.elements.to.value;
    if (from) q += "&from=" + encodeURIComponent(from);
    if (to) q += "&to=" + encodeURIComponent(to);
    return tm.api("GET", "/api/print-log" + q).then(function (res) {
      box.innerHTML = "";
      if (tm.notBuilt(res, box)) return;
      if (!res.ok) { box.appendChild(el("p", { className: "status-failed", text: tm.errorText(res) })); return; }
      var d = res.data, s = d.summary;
      if (d.reader_missing) box.appendChild(el("p", { className: "notice notice-info", text: t("hmi_log_no_reader") }));
      else if (!d.available) box.appendChild(el("p", { className: "notice notice-info", text: t("hmi_log_unavailable") }));
      // Why a run failed is in the program's log; the page says that it failed, in its own words.
      if (d.log && d.log.error) box.appendChild(el("p", { className: "notice notice-warning", text: t("hmi_log_read_failed") }));
      box.appendChild(el("p", { text: tm.plural("hmi_log_totals", s.count, { clean: s.clean, aborts: s.aborts,
        interrupted: s.interrupted, seconds: tm.fmtNum(s.print_seconds, 0) }) }));
      var rows = d.prints.map(function (p) {
        return el("tr", {}, [
          el("td", { className: "num", text: tm.fmtDate(p.start_utc) }), el("td", { text: p.isi_name || "" }),
          el("td", { text: p.part || p.hmi_part || "" }), el("td", { text: t("hmi_ended_" + p.ended) }),
          el("td", { className: "num", text: p.duration_s === null ? "" : tm.fmtNum(p.duration_s, 0) }),
          el("td", { text: p.queue ? t("hmi_yes") : "" }), el("td", { text: p.job_id || "" })]);
      });
      var head = ["hmi_col_start", "hmi_col_file", "dash_col_part", "hmi_col_ended", "hmi_col_seconds", "hmi_col_queue", "hmi_col_job"]
        .map(function (k) { return el("th", { text: t(k) }); });
      box.appendChild(el("table", { className: "data" }, [el("thead", {}, [el("tr", {}, head)]), el("tbody", {}, rows)]));
      if (d.truncated) box.appendChild(el("p", { className: "muted", text: t("hmi_log_truncated") }));
      if (d.log) box.appendChild(el("p", { className: "muted", text: tm.plural("hmi_log_facts", d.log.entries,
        { last_run: d.log.last_run ? tm.fmtDate(d.log.last_run) : "–" }) }));
    });
  }

  function init() {
    var form = document.getElementById("print-log-filter");
    if (form) {
      form.addEventListener("submit", function (ev) { ev.preventDefault(); showPrintLog(); });
      showPrintLog();
    }
  }
  window.tmHmi = { showRecipe: showRecipe, printsText: printsText, showPrintLog: showPrintLog };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
