// The Prepare page: upload one artwork, place it on an artboard (optionally without its white
// background), make its white, varnish and primer layers, look at each stage and send it to a preset.
(function () {
  "use strict";
  var tm = window.tm, t = tm.t;
  var tempId = null;

  function $(id) { return document.getElementById(id); }
  function status(text) { $("prepare-status").textContent = text || ""; }
  function fields(form) {
    var out = {};
    Array.prototype.forEach.call(form.elements, function (f) {
      if (!f.name) return;
      if (f.type === "checkbox") out[f.name] = f.checked;
      else if (f.type === "number") out[f.name] = f.value === "" ? undefined : Number(f.value);
      else out[f.name] = f.value;
    });
    return out;
  }

  function showPreview() {
    if (!tempId) return;
    var stage = document.querySelector("#prepare-stages input:checked").value;
    var hide = [];
    document.querySelectorAll("#prepare-toggles input:checked").forEach(function (c) { hide.push(c.value); });
    var img = $("prepare-preview");
    img.hidden = false;
    img.src = "/api/prepare/preview?temp_id=" + encodeURIComponent(tempId) + "&stage=" + encodeURIComponent(stage) +
      "&hide=" + encodeURIComponent(hide.join(",")) + "&_=" + Date.now();
  }
  function pickStage(stage) {
    document.querySelector('#prepare-stages input[value="' + stage + '"]').checked = true;
    showPreview();
  }

  function post(url, body) {
    status(t("dash_sending"));
    return tm.api("POST", url, body).then(function (res) {
      status(res.ok ? "" : tm.errorText(res));
      return res;
    });
  }

  function loadPresets() {
    tm.api("GET", "/api/config").then(function (res) {
      var select = $("prepare-preset");
      select.innerHTML = "";
      ((res.data && res.data.presets) || []).forEach(function (p) {
        if (p && !p.hidden && !p.missing) select.appendChild(tm.el("option", { value: p.id, text: tm.presetChoice(p) }));
      });
    });
  }

  function reset() {
    tempId = null;
    $("prepare-work").hidden = true;
    $("prepare-preview").hidden = true;
  }

  function start() {
    $("prepare-form").addEventListener("submit", function (ev) {
      ev.preventDefault();
      status(t("dash_sending"));
      tm.api("POST", "/api/prepare/upload", new FormData(ev.target)).then(function (res) {
        if (!res.ok) { status(tm.errorText(res)); return; }
        var d = res.data || {};
        tempId = d.temp_id;
        status("");
        $("prepare-artwork").textContent = d.filename + " · " + d.width_in + " × " + d.height_in + " in";
        $("prepare-work").hidden = false;
        pickStage("source");
      });
    });
    $("prepare-configure").addEventListener("submit", function (ev) {
      ev.preventDefault();
      var body = fields(ev.target);
      body.temp_id = tempId;
      post("/api/prepare/configure", body).then(function (res) { if (res.ok) pickStage("placed"); });
    });
    $("prepare-trap").addEventListener("submit", function (ev) {
      ev.preventDefault();
      var body = fields(ev.target);
      body.temp_id = tempId;
      post("/api/prepare/trap", body).then(function (res) { if (res.ok) pickStage("final"); });
    });
    document.querySelectorAll("#prepare-stages input, #prepare-toggles input").forEach(function (i) {
      i.addEventListener("change", showPreview);
    });
    $("prepare-send").addEventListener("submit", function (ev) {
      ev.preventDefault();
      var body = fields(ev.target);
      body.temp_id = tempId;
      post("/api/prepare/finalize", body).then(function (res) {
        if (res.ok) status(t("prepare_done"));
      });
    });
    $("prepare-cleanup").addEventListener("click", function () {
      if (!tempId) return;
      post("/api/prepare/cleanup", { temp_id: tempId }).then(reset);
    });
    loadPresets();
    document.body.setAttribute("data-ready", "1");
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
