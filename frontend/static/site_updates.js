// Cards of the dashboard for the shop's other PCs (GET/PUT /api/site/printers, /api/site/status,
// POST /api/site/probe), updates (/api/update/status, /api/check-update, download and install) and
// problem reports (POST /api/report-problem).
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;

  function status(box, text, kind) {
    box.textContent = text || "";
    box.className = "status" + (kind ? " status-" + kind : "");
  }

  // --- Other PCs of the shop ---------------------------------------------------------------
  function siteCard(panel) {
    var list = el("tbody"), msg = el("div"), input = el("input", { type: "text", placeholder: "http://192.168.1.20:5111" });
    var printers = [];
    function save(next) {
      tm.api("PUT", "/api/site/printers", { printers: next }).then(function (res) {
        if (!res.ok) { status(msg, tm.errorText(res), "failed"); return; }
        status(msg, t("site_saved"), "ok");
        input.value = "";
        load();
      });
    }
    function load() {
      tm.api("GET", "/api/site/status").then(function (res) {
        if (tm.notBuilt(res, list)) return;
        list.innerHTML = "";
        if (!res.ok || !res.data) { status(msg, tm.errorText(res), "failed"); return; }
        printers = (res.data.siblings || []).map(function (s) { return s.url; });
        if (!printers.length) list.appendChild(el("tr", {}, [el("td", { colspan: "4", className: "muted", text: t("site_none") })]));
        (res.data.siblings || []).forEach(function (s) {
          list.appendChild(el("tr", {}, [
            el("td", { text: s.url }),
            el("td", { text: s.name || "" }),
            el("td", { text: t("site_state_" + s.state) }),
            el("td", {}, [el("button", { type: "button", text: t("site_remove"), onclick: function () {
              save(printers.filter(function (u) { return u !== s.url; }));
            } })])
          ]));
        });
      });
    }
    panel.appendChild(el("section", { className: "card" }, [
      el("details", {}, [
        el("summary", { text: t("site_title") }),
        el("table", { className: "data" }, [list]),
        el("form", { onsubmit: function (ev) { ev.preventDefault(); if (input.value.trim()) save(printers.concat([input.value.trim()])); } },
          [input, el("button", { type: "submit", text: t("site_add") })]),
        msg
      ])
    ]));
    load();
  }

  // --- Updates -------------------------------------------------------------------------------
  function updateCard(panel) {
    var info = el("p"), msg = el("div");
    var check = el("button", { type: "button", text: t("upd_check") });
    var download = el("button", { type: "button", text: t("upd_download") });
    var install = el("button", { type: "button", text: t("upd_install") });
    download.hidden = true;
    install.hidden = true;
    function load() {
      tm.api("GET", "/api/update/status").then(function (res) {
        if (tm.notBuilt(res, info)) return;
        if (!res.ok || !res.data) return;
        var d = res.data;
        info.textContent = t("upd_current", { version: d.current }) + (d.configured ? "" : " " + t("upd_not_configured"));
        check.disabled = !d.configured;
        install.hidden = !d.staged;
        if (d.staged) status(msg, t("upd_ready", { version: d.staged.version }), "ok");
      });
    }
    check.addEventListener("click", function () {
      status(msg, t("upd_checking"), "");
      tm.api("GET", "/api/check-update").then(function (res) {
        var d = res.data || {};
        if (!res.ok || !d.ok) { status(msg, d.error || tm.errorText(res), "failed"); return; }
        download.hidden = !d.update_available;
        status(msg, d.update_available ? t("upd_available", { version: d.latest }) : t("upd_latest"), "ok");
      });
    });
    download.addEventListener("click", function () {
      status(msg, t("upd_downloading"), "");
      download.disabled = true;
      tm.api("POST", "/api/update/download", {}).then(function (res) {
        download.disabled = false;
        if (!res.ok) { status(msg, tm.errorText(res), "failed"); return; }
        download.hidden = true;
        load();
      });
    });
    install.addEventListener("click", function () {
      tm.api("POST", "/api/update/apply", {}).then(function (res) {
        if (res.status === 409 && res.data && res.data.busy) {
          if (!window.confirm(res.data.error + "\n" + res.data.busy.join("\n") + "\n\n" + t("upd_install_anyway"))) return;
          return tm.api("POST", "/api/update/apply", { force: true });
        }
        return res;
      }).then(function (res) {
        if (!res) return;
        status(msg, res.ok ? t("upd_installing") : tm.errorText(res), res.ok ? "ok" : "failed");
      });
    });
    panel.appendChild(el("section", { className: "card" }, [
      el("details", {}, [el("summary", { text: t("upd_title") }), info, check, download, install, msg])
    ]));
    load();
  }

  // --- Problem report ---------------------------------------------------------------------
  function reportCard(panel) {
    var text = el("textarea", { rows: "4", placeholder: t("report_placeholder") });
    var email = el("input", { type: "email", placeholder: t("report_email") });
    var msg = el("div");
    function send(ev) {
      ev.preventDefault();
      status(msg, t("report_sending"), "");
      tm.api("POST", "/api/report-problem", { description: text.value, email: email.value }).then(function (res) {
        if (!res.ok || !res.data) { status(msg, tm.errorText(res), "failed"); return; }
        status(msg, t(res.data.sent ? "report_sent" : "report_saved", { id: res.data.report_id }), "ok");
        text.value = "";
      });
    }
    panel.appendChild(el("section", { className: "card" }, [
      el("details", {}, [
        el("summary", { text: t("report_title") }),
        el("form", { onsubmit: send }, [text, email, el("p", { className: "muted", text: t("report_privacy") }),
          el("button", { type: "submit", text: t("report_send") })]),
        msg
      ])
    ]));
  }

  function init() {
    var panel = document.getElementById("site-updates-panel");
    if (!panel) return;
    siteCard(panel);
    updateCard(panel);
    reportCard(panel);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
