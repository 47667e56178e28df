// Placing artwork into the open design: choose a library item (an upload or a pinned PDF), give the
// new layer's id, size and resolution, follow the place job, and list the placed originals with
// their proxy pictures.
(function () {
  "use strict";
  var shell = window.designerShell;
  var page = window.DesignerPage;
  var $ = page.$;

  function fillItems() {
    var sel = $("place-item");
    return shell.call("GET", "/api/designer/library").then(function (lib) {
      sel.textContent = "";
      (lib.uploads || []).concat(lib.pinned || []).forEach(function (it) {
        var o = document.createElement("option");
        o.value = it.id;
        var kind = it.kind === "pdf" ? "PDF" : page.t("designer_kind_image", "Image");
        o.textContent = it.name + " (" + kind + (it.folder ? ", " + it.folder : "") + ")";
        sel.appendChild(o);
      });
      $("place-item-id").hidden = sel.options.length > 0;
      sel.hidden = sel.options.length === 0;
    }).catch(function () {
      // Without the library listing an item id can still be typed in.
      sel.hidden = true;
      $("place-item-id").hidden = false;
    });
  }

  function loadPlaced() {
    var d = shell.current();
    if (!d) return Promise.resolve();
    return shell.call("GET", "/api/designer/docs/" + d.id + "/placed").then(function (data) {
      var body = $("placed-rows");
      body.textContent = "";
      data.placed.forEach(function (p) {
        var tr = document.createElement("tr");
        var td = shell.cell(tr, "");
        var img = document.createElement("img");
        img.alt = p.original ? p.original.name : p.place_id;
        img.loading = "lazy";
        img.style.cssText = "max-width:96px;max-height:96px;background:#ddd";
        img.src = "/api/designer/docs/" + d.id + "/placed/" + p.place_id + "/proxy";
        td.appendChild(img);
        shell.cell(tr, p.original ? p.original.name : "");
        shell.cell(tr, p.layer_id);
        shell.cell(tr, p.kind === "pdf" ? page.t("designer_pdf_page_n", "PDF page {page}", { page: p.page }) : page.t("designer_kind_image", "Image"));
        shell.cell(tr, p.width_in + " × " + p.height_in + " " + page.t("designer_in", "in"));
        shell.cell(tr, p.kind === "pdf" ? "" : page.t("designer_pixels_at", "{pixels} px at {ppi} ppi", { pixels: p.pixels.join(" × "), ppi: p.ppi }));
        shell.cell(tr, p.profile ? p.profile.name : "");
        body.appendChild(tr);
      });
    });
  }

  function follow(job) {
    var progress = $("place-progress");
    progress.hidden = false;
    return new Promise(function (resolve, reject) {
      function poll() {
        shell.call("GET", "/api/designer/jobs/" + job).then(function (j) {
          progress.value = j.progress;
          if (j.state === "done") return resolve(j.result);
          if (j.state === "failed") {
            var e = new Error(page.t("designer_place_failed", "Placing failed: {reason}", { reason: page.jobError(j.error) }));
            return reject(e);
          }
          setTimeout(poll, 500);
        }).catch(reject);
      }
      poll();
    }).finally(function () { progress.hidden = true; });
  }

  $("place-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var d = shell.current();
    if (!d) return;
    var item = $("place-item").hidden ? $("place-item-id").value.trim() : $("place-item").value;
    var body = {
      item: item,
      layer_id: $("place-layer").value.trim(),
      width_in: Number($("place-width").value),
      height_in: Number($("place-height").value),
      ppi: parseInt($("place-ppi").value, 10)
    };
    if ($("place-page").value) body.page = parseInt($("place-page").value, 10);
    if ($("place-profile").value.trim()) body.profile = $("place-profile").value.trim();
    var button = $("place-submit");
    button.disabled = true;
    shell.call("POST", "/api/designer/docs/" + d.id + "/place", body).then(function (r) {
      shell.say(page.t("designer_placing", "Placing…"));
      return follow(r.job);
    }).then(function () {
      shell.say(page.t("designer_placed", "Placed."));
      return Promise.all([loadPlaced(), shell.refresh()]);
    }).catch(function (e) {
      shell.say(e.message);
    }).finally(function () { button.disabled = false; });
  });

  shell.opened.push(function () {
    $("place").hidden = false;
    fillItems();
    loadPlaced().catch(function (e) { shell.say(e.message); });
  });
})();
