// The job list: search, paging, totals and removing a job from the list.
(function () {
  "use strict";
  var tm = window.tm, t = tm.t, el = tm.el;
  var PAGE = 50;
  var offset = 0;
  var search = "";

  function inkOf(job) {
    var v = Number(job.ink_total_corrected) || Number(job.ink_total_ml) || 0;
    return v ? v.toFixed(2) : "";
  }

  // Where the job is on its road (sent, ripping, ready...), as the pipeline summary words it.
  function stateOf(job, status) {
    if (status !== "failed" && job.pipeline && job.pipeline.label) return job.pipeline.label;
    return t("status_" + status);
  }

  function load() {
    var url = "/api/jobs?limit=" + PAGE + "&offset=" + offset + (search ? "&search=" + encodeURIComponent(search) : "");
    return tm.api("GET", url).then(function (res) {
      var box = document.getElementById("jobs-box");
      if (tm.notBuilt(res, box)) return;
      var body = document.getElementById("jobs-body");
      body.innerHTML = "";
      if (!res.ok) { body.appendChild(el("tr", {}, [el("td", { colspan: "8", text: tm.errorText(res) })])); return; }
      var jobs = Array.isArray(res.data) ? res.data : (res.data && res.data.jobs) || [];
      if (!jobs.length) body.appendChild(el("tr", {}, [el("td", { colspan: "8", className: "muted", text: t("jobs_empty") })]));
      jobs.forEach(function (job) {
        var status = job.status || "ok";
        var remove = el("button", {
          type: "button", className: "link", text: t("jobs_remove"),
          onclick: function () {
            if (!confirm(t("jobs_remove_confirm", { file: job.filename || "" }))) return;
            tm.api("POST", "/api/jobs/" + encodeURIComponent(job.id) + "/remove", {}).then(function (r) {
              if (r.ok) load(); else alert(tm.errorText(r));
            });
          }
        });
        body.appendChild(el("tr", { className: status === "failed" ? "failed" : "" }, [
          el("td", { className: "num", text: job.timestamp || "" }),
          el("td", { text: job.filename || "" }),
          el("td", { text: job.preset_name || "" }),
          el("td", { text: job.category || "" }),
          el("td", { text: job.resolution || "" }),
          el("td", { className: "num", text: inkOf(job) }),
          el("td", { className: "status status-" + status, text: stateOf(job, status) }),
          el("td", { className: "no-print" }, [remove])
        ]));
      });
      document.getElementById("jobs-page").textContent = t("jobs_range", { from: offset + 1, to: offset + jobs.length });
      document.getElementById("jobs-prev").disabled = offset === 0;
      document.getElementById("jobs-next").disabled = jobs.length < PAGE;
    });
  }

  function loadStats() {
    tm.api("GET", "/api/jobs/stats").then(function (res) {
      var box = document.getElementById("jobs-stats");
      box.innerHTML = "";
      if (!res.ok || !res.data || typeof res.data !== "object") return;
      Object.keys(res.data).forEach(function (k) {
        var v = res.data[k];
        if (typeof v === "number" || typeof v === "string") box.appendChild(el("span", { text: k + ": " + v }));
      });
    });
  }

  function init() {
    document.getElementById("jobs-filter").addEventListener("submit", function (ev) {
      ev.preventDefault();
      search = document.getElementById("jobs-search").value.trim();
      offset = 0;
      load();
    });
    document.getElementById("jobs-prev").addEventListener("click", function () { offset = Math.max(0, offset - PAGE); load(); });
    document.getElementById("jobs-next").addEventListener("click", function () { offset += PAGE; load(); });
    Promise.all([load()]).then(function () { document.body.setAttribute("data-ready", "1"); });
    loadStats();
    // Jobs move on while the page is open: refresh the list while it is shown.
    setInterval(function () { if (!document.hidden) load(); }, 5000);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
