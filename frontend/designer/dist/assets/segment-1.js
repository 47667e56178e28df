// The editor's subject cut-out: a raster layer of the open design is cut into a new mask layer by
// the segmentation model on the server (a designer job, followed until it ends). The job always
// writes the subject; for "background" the page turns the mask round itself, within the layer's
// own pixels and never beyond its alpha, and stores the tiles back.
(function () {
  "use strict";
  var TILE = 512;
  var shell = window.designerShell;
  var page = window.DesignerPage;
  var $ = page.$, say = page.say;
  var available = false;

  function deviceHeaders(extra) {
    var h = { "X-Designer-Device": localStorage.getItem("designerDevice") || "" };
    return Object.assign(h, extra || {});
  }

  function showState() {
    return shell.call("GET", "/api/designer/segment/model").then(function (m) {
      available = !!m.available;
      $("segment-state").textContent = available ? page.t("designer_model_ready", "Model {model} ready.", { model: m.model }) :
        m.reason === "no_runtime" ? page.t("designer_no_runtime", "Subject cut-out is not available: this PC has no model runtime.") :
        page.t("designer_no_model", "Subject cut-out is not available: the model file {model} is not installed.", { model: m.model });
      $("segment-run").disabled = !available;
    }).catch(function (e) { $("segment-state").textContent = e.message; });
  }

  // The layers of the open design with the size their tiles cover.
  function loadLayers() {
    var d = shell.current();
    if (!d) return Promise.resolve();
    return shell.call("GET", "/api/designer/docs/" + d.id + "/tiles").then(function (data) {
      var sizes = {};
      data.tiles.forEach(function (t) {
        var s = sizes[t.layer] || (sizes[t.layer] = { w: 0, h: 0 });
        s.w = Math.max(s.w, (t.tx + 1) * TILE);
        s.h = Math.max(s.h, (t.ty + 1) * TILE);
      });
      var select = $("segment-layer");
      var kept = select.value;
      select.textContent = "";
      Object.keys(sizes).sort().forEach(function (id) {
        var o = document.createElement("option");
        o.value = id;
        o.textContent = id;
        o.dataset.w = sizes[id].w;
        o.dataset.h = sizes[id].h;
        select.appendChild(o);
      });
      if (kept && sizes[kept]) select.value = kept;
      fillSize();
    });
  }

  function fillSize() {
    var o = $("segment-layer").selectedOptions[0];
    if (!o) return;
    if (!$("segment-w").value) $("segment-w").value = o.dataset.w;
    if (!$("segment-h").value) $("segment-h").value = o.dataset.h;
  }

  function bytesThrough(buffer, stream) {
    return new Response(new Blob([buffer]).stream().pipeThrough(stream)).arrayBuffer();
  }

  function getTile(docId, layer, name) {
    return fetch("/api/designer/docs/" + docId + "/tiles/" + layer + "/" + name).then(function (r) {
      if (r.status === 404) return null;
      if (!r.ok) return page.reply(r);
      return r.arrayBuffer().then(function (z) { return bytesThrough(z, new DecompressionStream("deflate")); })
        .then(function (raw) { return new Uint8Array(raw); });
    });
  }

  // Background = the layer's alpha where the subject is not: min(255 - subject, alpha).
  function invertMask(docId, layer, mask, w, h) {
    var jobs = [];
    for (var ty = 0; ty * TILE < h; ty++) {
      for (var tx = 0; tx * TILE < w; tx++) {
        jobs.push((function (tx, ty) {
          var name = tx + "_" + ty;
          return Promise.all([getTile(docId, mask, name), getTile(docId, layer, name)]).then(function (got) {
            var m = got[0], px = got[1];
            var out = new Uint8Array(TILE * TILE);
            var rows = Math.min(TILE, h - ty * TILE), cols = Math.min(TILE, w - tx * TILE);
            for (var r = 0; r < rows; r++) {
              for (var c = 0; c < cols; c++) {
                var i = r * TILE + c;
                var alpha = px ? px[i * 5 + 4] : 0;
                out[i] = Math.min(255 - (m ? m[i] : 0), alpha);
              }
            }
            return bytesThrough(out, new CompressionStream("deflate")).then(function (z) {
              return fetch("/api/designer/docs/" + docId + "/tiles/" + mask + "/" + name, {
                method: "PUT", headers: deviceHeaders({ "Content-Type": "application/octet-stream" }), body: z
              }).then(function (r) { if (!r.ok) return page.reply(r); });
            });
          });
        })(tx, ty));
      }
    }
    return Promise.all(jobs);
  }

  function follow(jobId) {
    return new Promise(function (resolve, reject) {
      (function poll() {
        shell.call("GET", "/api/designer/jobs/" + jobId).then(function (j) {
          $("segment-progress").value = j.progress || 0;
          if (j.state === "done") return resolve(j.result);
          if (j.state === "failed") {
            var e = new Error(page.t("designer_cut_failed", "The cut-out failed: {reason}.", { reason: page.jobError(j.error) }));
            return reject(e);
          }
          setTimeout(poll, 500);
        }).catch(reject);
      })();
    });
  }

  $("segment-layer").addEventListener("change", function () {
    $("segment-w").value = "";
    $("segment-h").value = "";
    fillSize();
  });

  $("segment-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var d = shell.current();
    if (!d || !available) return;
    var body = {
      layer: $("segment-layer").value,
      mask_layer: $("segment-mask").value,
      pixels: [parseInt($("segment-w").value, 10), parseInt($("segment-h").value, 10)],
      action: $("segment-action").value
    };
    $("segment-run").disabled = true;
    $("segment-progress").hidden = false;
    $("segment-progress").value = 0;
    say("");
    shell.call("POST", "/api/designer/docs/" + d.id + "/segment", body)
      .then(function (accepted) { return follow(accepted.job); })
      .then(function (result) {
        var done = function () {
          say(page.t("designer_mask_subject", "Mask layer {layer} made: {percent}% of the layer is subject.", { layer: result.mask_layer, percent: Math.round(result.coverage * 100) }));
        };
        if (result.action !== "background") return done();
        return invertMask(d.id, body.layer, result.mask_layer, result.pixels[0], result.pixels[1]).then(function () {
          say(page.t("designer_mask_background", "Mask layer {layer} made: the background of {of}.", { layer: result.mask_layer, of: body.layer }));
        });
      })
      .then(function () { return shell.refresh(); })
      .then(loadLayers)
      .catch(function (e) { say(e.message); })
      .then(function () {
        $("segment-run").disabled = !available;
        $("segment-progress").hidden = true;
      });
  });

  shell.opened.push(function () {
    $("segment").hidden = false;
    showState();
    loadLayers().catch(function (e) { say(e.message); });
  });
})();
