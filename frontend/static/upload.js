// The answer of a send to a preset, shown under the dashboard's upload form: where the prepared PDF
// went (the RIP's hot folder, or the local folder when the hot folder could not be reached), under
// which name, and how many page files a multi-page PDF became.
(function () {
  "use strict";
  var tm = window.tm;
  if (!tm || tm.uploadAnswerInstalled) return;
  tm.uploadAnswerInstalled = true;
  var t = tm.t, el = tm.el;

  function baseName(path) {
    var parts = String(path || "").split(/[\\/]/);
    return parts[parts.length - 1];
  }

  function answerBox() {
    var box = document.getElementById("upload-answer");
    if (box) return box;
    var status = document.getElementById("upload-status");
    if (!status || !status.parentNode) return null;
    box = el("div", { id: "upload-answer", className: "upload-answer" });
    status.parentNode.insertBefore(box, status.nextSibling);
    return box;
  }

  function show(res) {
    var box = answerBox();
    if (!box) return;
    box.innerHTML = "";
    if (!res || !res.ok || !res.data) return;
    var entry = res.data.split ? res.data.entry : res.data;
    if (!entry) return;
    var lines = [];
    if (entry.destination === "local") {
      lines.push(el("div", { className: "notice notice-warning", text: t("upload_answer_local", { folder: entry.onyx_folder || "" }) }));
    } else {
      lines.push(el("div", { text: t("upload_answer_rip", { file: baseName(entry.output_path), folder: entry.onyx_folder || "" }) }));
    }
    if (res.data.split) lines.push(el("div", { text: t("upload_answer_pages", { count: res.data.page_count }) }));
    if (entry.width_mm && entry.height_mm)
      lines.push(el("div", { className: "muted", text: t("upload_answer_size", { width: tm.fmtFigure(entry.width_mm, 2), height: tm.fmtFigure(entry.height_mm, 2) }) }));
    lines.forEach(function (n) { box.appendChild(n); });
  }

  // Every send to a preset goes through tm.api; its answer is shown once it arrives.
  var api = tm.api;
  tm.api = function (method, url, body) {
    var pending = api.apply(this, arguments);
    if (method === "POST" && url === "/api/process") pending.then(show);
    return pending;
  };
})();
