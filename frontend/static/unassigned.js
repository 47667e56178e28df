// The Unassigned card: ripped files that no job claimed (and re-rips of job pages), each with a
// suggested part; send the picked files to a part (a re-rip goes back into its job), or delete
// them. Also the diagnosis of a job whose ripped file has not arrived: window.tmDiagnoseJob(id).
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;
  var panel = null;
  var showOlder = false;

  function setStatus(text, kind) {
    var s = panel.querySelector(".unassigned-status");
    s.textContent = text || "";
    s.className = "unassigned-status" + (kind ? " status status-" + kind : "");
  }

  function picked() {
    return Array.prototype.map.call(panel.querySelectorAll(".unassigned-pick:checked"), function (c) { return c.value; });
  }

  function describe(item) {
    var size = item.width_in && item.height_in ? tm.fmtPageMm({ page_w_in: item.width_in, page_h_in: item.height_in }) : "";
    var bits = [tm.fmtDate(item.ripped_at || ""), size, item.resolution || ""];
    if (item.kind === "rerip" || item.kind === "duplicate") {
      bits.push(t(item.kind === "rerip" ? "unassigned_kind_rerip" : "unassigned_kind_duplicate",
                  { job: item.job_name || item.job_id || "", part: item.part || "" }));
      if (item.superseded) bits.push(t("unassigned_superseded"));
    }
    if (item.suggested_part) bits.push(t("unassigned_suggested", { part: item.suggested_part }));
    return bits.filter(Boolean).join(" · ");
  }

  function render(data) {
    var list = panel.querySelector(".unassigned-list");
    var select = panel.querySelector(".unassigned-part");
    var items = Array.isArray(data.items) ? data.items : [];
    list.innerHTML = "";
    var keep = select.value;
    select.innerHTML = "";
    (data.parts || []).forEach(function (p) { select.appendChild(el("option", { value: p.name, text: p.name })); });
    if (keep) select.value = keep;
    if (!keep && items.length && items[0].suggested_part) select.value = items[0].suggested_part;
    panel.querySelector(".unassigned-count").textContent = tm.plural("unassigned_count", data.count || 0);
    var olderBtn = panel.querySelector(".unassigned-older");
    olderBtn.textContent = showOlder ? t("unassigned_show_new") : t("unassigned_show_older", { count: data.older_count || 0 });
    olderBtn.hidden = !showOlder && !data.older_count;
    // Nothing to pick, nothing to send or delete; without a part there is nowhere to send to.
    var hasParts = select.options.length > 0;
    select.hidden = !items.length || !hasParts;
    panel.querySelector(".unassigned-send").hidden = !items.length;
    panel.querySelector(".unassigned-send").disabled = !hasParts;
    panel.querySelector(".unassigned-delete").hidden = !items.length;
    if (!items.length) {
      list.appendChild(el("li", { className: "unassigned-empty", text: t("unassigned_none") }));
      return;
    }
    items.forEach(function (item) {
      // The ripped file as printed, 64 pixels on its long side (revalidated by its ETag).
      var thumb = el("img", { className: "unassigned-thumb", alt: "", loading: "lazy",
        src: "/api/unassigned/" + encodeURIComponent(item.id) + "/ripped?h=thumb" });
      thumb.onerror = function () { thumb.remove(); };
      list.appendChild(el("li", { className: "unassigned-item" }, [
        el("label", {}, [
          el("input", { type: "checkbox", className: "unassigned-pick", value: item.id }),
          thumb,
          el("span", { className: "unassigned-name", text: item.name || "" }),
        ]),
        el("span", { className: "unassigned-facts", text: describe(item) }),
      ]));
    });
  }

  function load() {
    return tm.api("GET", showOlder ? "/api/unassigned/older" : "/api/unassigned").then(function (r) {
      if (!r.ok) { setStatus(tm.errorText(r), "error"); return; }
      render(r.data || {});
    });
  }

  function summary(r, okKey) {
    var d = r.data || {};
    var failed = (d.results || []).filter(function (x) { return !x.ok; });
    var text = tm.plural(okKey, d.sent != null ? d.sent : (d.deleted || 0));
    if (failed.length) {
      text += " " + failed.map(function (x) { return (x.name || x.id) + ": " + (x.message || x.code); }).join("; ");
    }
    setStatus(text, failed.length ? "error" : "ok");
  }

  function send() {
    var ids = picked();
    if (!ids.length) { setStatus(t("unassigned_pick_first"), "error"); return; }
    var part = panel.querySelector(".unassigned-part").value;
    tm.api("POST", "/api/unassigned/send", { ids: ids, part: part }).then(function (r) {
      if (!r.ok) { setStatus(tm.errorText(r), "error"); return; }
      summary(r, "unassigned_sent");
      load();
    });
  }

  function remove() {
    var ids = picked();
    if (!ids.length) { setStatus(t("unassigned_pick_first"), "error"); return; }
    if (!window.confirm(tm.plural("unassigned_delete_confirm", ids.length))) return;
    tm.api("POST", "/api/unassigned/delete", { ids: ids }).then(function (r) {
      if (!r.ok) { setStatus(tm.errorText(r), "error"); return; }
      summary(r, "unassigned_deleted");
      load();
    });
  }

  // A job's diagnosis as a list of hints under `target` (or the card's status line).
  window.tmDiagnoseJob = function (jobId, target) {
    return tm.api("GET", "/api/jobs/" + encodeURIComponent(jobId) + "/diagnose").then(function (r) {
      var box = target || (panel && panel.querySelector(".unassigned-diagnosis"));
      if (!box) return r;
      box.innerHTML = "";
      if (!r.ok) { box.appendChild(el("p", { className: "status status-error", text: tm.errorText(r) })); return r; }
      box.appendChild(el("h3", { text: t("unassigned_diagnosis_title", { job: jobId }) }));
      box.appendChild(el("ul", {}, (r.data.hints || []).map(function (h) { return el("li", { text: h }); })));
      return r;
    });
  };

  function build() {
    var host = document.getElementById("unassigned-panel");
    if (!host) {
      host = el("div", { id: "unassigned-panel" });
      document.body.appendChild(host);
    }
    panel = el("section", { className: "card unassigned-card" }, [
      el("h2", { text: t("unassigned_title") }),
      el("p", { className: "unassigned-count" }),
      el("ul", { className: "unassigned-list" }),
      el("div", { className: "unassigned-actions" }, [
        el("select", { className: "unassigned-part", "aria-label": t("unassigned_part"), hidden: "" }),
        el("button", { type: "button", className: "unassigned-send", text: t("unassigned_send"), onclick: send, hidden: "" }),
        el("button", { type: "button", className: "unassigned-delete", text: t("unassigned_delete"), onclick: remove, hidden: "" }),
        el("button", { type: "button", className: "unassigned-older", onclick: function () { showOlder = !showOlder; load(); } }),
      ]),
      el("p", { className: "unassigned-status", role: "status" }),
      el("div", { className: "unassigned-diagnosis" }),
    ]);
    host.appendChild(panel);
    load();
    setInterval(function () {
      if (document.hidden || showOlder) return;
      tm.api("GET", "/api/unassigned/count").then(function (r) {
        if (r.ok && r.data && r.data.count !== panel.querySelectorAll(".unassigned-pick").length) load();
      });
    }, 15000);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", build);
  else build();
})();
