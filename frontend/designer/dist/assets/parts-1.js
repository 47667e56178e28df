// The editor's parts list: the printer's parts (sizes read from their part file, confirmed by the
// operator) and the designer's own templates, with the form that confirms or changes a part's sizes
// and creates or changes a template. Sizes are stored in millimetres and shown in the part's units.
(function () {
  "use strict";
  var api = "/api/designer/parts";
  var MM_PER_IN = 25.4;
  var SIZES = ["max_diameter_mm", "total_height_mm", "print_height_mm"];
  var INPUTS = ["part-diameter", "part-total", "part-print"];
  var parts = [];
  var editing = null;  // the entry the form changes, or null for a new template

  var page = window.DesignerPage;
  var $ = page.$, say = page.say, cell = page.cell, t = page.t;

  function button(parent, text, onClick) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    b.addEventListener("click", onClick);
    parent.appendChild(b);
    return b;
  }

  function call(method, url, body) {
    var opts = { method: method };
    if (body !== undefined) {
      opts.headers = { "Content-Type": "application/json" };
      opts.body = JSON.stringify(body);
    }
    return page.fetchJson(url, opts);
  }

  function inUnits(mm, units) {
    if (mm === null || mm === undefined) return "";
    return units === "in" ? (mm / MM_PER_IN).toFixed(3) + " " + t("designer_in", "in") : mm + " " + t("designer_mm", "mm");
  }

  function partUrl(p) { return api + "/" + encodeURIComponent(p.id); }

  function sizeState(p) {
    if (p.source === "template") return t("designer_part_template", "Template");
    if (p.sizes_confirmed) return t("designer_sizes_confirmed", "Confirmed");
    if (p.sizes && p.source === "ksj") return t("designer_part_file_changed", "Part file changed: confirm again");
    return t("designer_sizes_not_confirmed", "Not confirmed");
  }

  function render() {
    var body = $("part-rows");
    body.textContent = "";
    var ids = $("part-ids");
    ids.textContent = "";
    parts.forEach(function (p) {
      var tr = document.createElement("tr");
      // Stored sizes when there are some, else what the part file proposes.
      var shown = p.sizes || p.prefill || {};
      cell(tr, p.name);
      cell(tr, p.source === "ksj" ? t("designer_source_part_file", "Part file") : p.source === "typed" ? t("designer_source_typed", "Typed")
                                                                                    : t("designer_part_template", "Template"));
      SIZES.forEach(function (k) { cell(tr, inUnits(shown[k], p.units)); });
      cell(tr, sizeState(p));
      cell(tr, p.media_types.join(", "));
      cell(tr, p.presets.join(", "));
      var actions = cell(tr, "");
      if (p.source !== "template" && !p.sizes_confirmed && (p.sizes || p.prefill)) {
        button(actions, t("designer_confirm", "Confirm"), function () { confirmSizes(p, shown); });
      }
      button(actions, t("designer_edit", "Edit"), function () { edit(p); });
      if (p.source === "template") button(actions, t("designer_delete", "Delete"), function () { remove(p); });
      body.appendChild(tr);
      var o = document.createElement("option");
      o.value = p.id;
      o.textContent = p.name;
      ids.appendChild(o);
    });
  }

  function loadParts() {
    return call("GET", api).then(function (data) {
      parts = data.parts;
      render();
    }).catch(function (e) { say(e.message); });
  }

  function confirmSizes(p, sizes) {
    var body = {};
    SIZES.forEach(function (k) { body[k] = sizes[k]; });
    call("POST", partUrl(p) + "/confirm", body).then(function () {
      say(t("designer_sizes_of_confirmed", "Sizes of {name} confirmed.", { name: p.name }));
      return loadParts();
    }).catch(function (e) { say(e.message); });
  }

  function resetForm() {
    editing = null;
    $("part-form").reset();
    $("part-form-title").textContent = t("designer_new_template", "New template");
    $("part-save").textContent = t("designer_create_template", "Create template");
    $("part-name-label").hidden = false;
    $("part-cancel").hidden = true;
  }

  function edit(p) {
    editing = p;
    var shown = p.sizes || p.prefill || {};
    var units = p.units === "in" ? "in" : "mm";
    $("part-units").value = units;
    INPUTS.forEach(function (id, i) {
      var mm = shown[SIZES[i]];
      $(id).value = mm === null || mm === undefined ? "" : units === "in" ? (mm / MM_PER_IN).toFixed(3) : mm;
    });
    $("part-material").value = p.material || "";
    $("part-name").value = p.name;
    $("part-name-label").hidden = p.source !== "template";
    $("part-form-title").textContent = p.source === "template" ? t("designer_template_named", "Template {name}", { name: p.name })
                                                               : t("designer_sizes_of", "Sizes of {name}", { name: p.name });
    $("part-save").textContent = p.source === "template" ? t("designer_save_template", "Save template")
                                                         : t("designer_save_and_confirm", "Save and confirm");
    $("part-cancel").hidden = false;
    $("part-form").scrollIntoView();
  }

  function remove(p) {
    call("DELETE", partUrl(p)).then(function () {
      say(t("designer_template_deleted", "Template {name} deleted.", { name: p.name }));
      if (editing && editing.id === p.id) resetForm();
      return loadParts();
    }).catch(function (e) { say(e.message); });
  }

  $("part-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var units = $("part-units").value;
    var body = { units: units, material: $("part-material").value || null };
    INPUTS.forEach(function (id, i) {
      var v = parseFloat($(id).value);
      body[SIZES[i]] = units === "in" ? Math.round(v * MM_PER_IN * 100) / 100 : v;
    });
    var isTemplate = !editing || editing.source === "template";
    if (isTemplate) body.name = $("part-name").value;
    var done = editing ? call("PUT", partUrl(editing), body) : call("POST", api, body);
    done.then(function (entry) {
      say(editing ? t("designer_part_saved", "Saved: {name}", { name: entry.name })
                  : t("designer_template_created", "Template created: {name}", { name: entry.name }));
      resetForm();
      return loadParts();
    }).catch(function (e) { say(e.message); });
  });
  $("part-cancel").addEventListener("click", resetForm);

  page.ready.then(loadParts);
})();
