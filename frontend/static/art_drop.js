// The art-drop inbox: this device's dropped PDFs, a picker and a drop zone to hand in more, and a
// remove button per file. The server names the device and remembers it in a cookie.
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm) return;
  var t = tm.t, el = tm.el;
  var panel = null;

  function fmtSize(bytes) {
    if (bytes >= 1048576) return tm.fmtMegabytes(bytes) + " MB";
    return tm.fmtNum(Math.max(1, Math.round(bytes / 1024)), 0) + " KB";
  }

  function setStatus(text, kind) {
    var s = panel.querySelector(".art-drop-status");
    s.textContent = text || "";
    s.className = "art-drop-status" + (kind ? " status status-" + kind : "");
  }

  function render(data) {
    var list = panel.querySelector(".art-drop-list");
    panel.querySelector(".art-drop-device").textContent = t("art_drop_device", { device: data.device || "" });
    list.innerHTML = "";
    var files = data.group && Array.isArray(data.group.files) ? data.group.files : [];
    if (!files.length) { list.appendChild(el("p", { className: "muted", text: t("art_drop_empty") })); return; }
    var body = el("tbody");
    files.forEach(function (f) {
      body.appendChild(el("tr", {}, [
        el("td", { text: f.name }),
        el("td", { text: tm.fmtPageMm(f) }),
        el("td", { text: fmtSize(f.size_bytes || 0) }),
        el("td", { text: f.modified ? new Date(f.modified * 1000).toLocaleString() : "" }),
        el("td", { text: f.job_status ? t("status_" + f.job_status) : "" }),
        el("td", {}, [el("button", { type: "button", className: "link", text: t("art_drop_remove"),
          onclick: function () { remove(f.drop_id); } })])
      ]));
    });
    list.appendChild(el("table", { className: "data" }, [body]));
  }

  function handle(res) {
    if (tm.notBuilt(res, panel.querySelector(".art-drop-list"))) return;
    if (res.data && res.data.device) render(res.data);
    if (!res.ok) { setStatus(tm.errorText(res), "failed"); return; }
    var rejected = res.data && Array.isArray(res.data.rejected) ? res.data.rejected : [];
    if (res.data && Array.isArray(res.data.files) && res.data.files.length) {
      var text = tm.plural("art_drop_stored", res.data.files.length);
      rejected.forEach(function (r) { text += " · " + t("art_drop_rejected", { name: r.name, error: r.error }); });
      setStatus(text, rejected.length ? "failed" : "ok");
    }
  }

  function load() { return tm.api("GET", "/api/art-drop").then(handle); }

  function send(files) {
    if (!files || !files.length) { setStatus(t("dash_choose_file"), "failed"); return; }
    var fd = new FormData();
    Array.prototype.forEach.call(files, function (f) { fd.append("file", f, f.name); });
    setStatus(t("dash_sending"), "");
    tm.api("POST", "/api/art-drop", fd).then(handle);
  }

  function remove(id) {
    tm.api("DELETE", "/api/art-drop", { id: id }).then(function (res) {
      handle(res);
      if (res.ok) setStatus("", "");
    });
  }

  function init() {
    panel = document.getElementById("art-drop-panel");
    if (!panel) return;
    var input = el("input", { type: "file", accept: ".pdf,application/pdf", multiple: "multiple" });
    var zone = el("div", { className: "drop-zone", text: t("art_drop_hint") });
    panel.appendChild(el("section", { className: "card" }, [
      el("h2", { text: t("art_drop_title") }),
      el("p", { className: "muted art-drop-device" }),
      zone,
      el("form", { onsubmit: function (ev) { ev.preventDefault(); send(input.files); input.value = ""; } }, [
        input, el("button", { type: "submit", text: t("art_drop_send") })]),
      el("div", { className: "art-drop-status" }),
      el("div", { className: "art-drop-list" })
    ]));
    zone.addEventListener("dragover", function (ev) { ev.preventDefault(); zone.classList.add("over"); });
    zone.addEventListener("dragleave", function () { zone.classList.remove("over"); });
    zone.addEventListener("drop", function (ev) {
      ev.preventDefault();
      zone.classList.remove("over");
      if (ev.dataTransfer) send(ev.dataTransfer.files);
    });
    load();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
