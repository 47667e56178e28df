// The open design's print file: compile it for a preview with its report, send a saved version to
// a part (the sent file then waits among the art files for its RIP), the front and back pictures of
// a version, and the designs sent so far.
(function () {
  "use strict";
  var shell = window.designerShell;
  var page = window.DesignerPage;
  var $ = page.$, cell = shell.cell;
  var docs = "/api/designer/docs/";

  function say(text) { shell.say(text); }

  // Follows a designer job until it ends; resolves with its result, rejects with its error.
  function follow(job, stateEl) {
    return new Promise(function (resolve, reject) {
      function poll() {
        shell.call("GET", "/api/designer/jobs/" + job).then(function (j) {
          if (j.state === "done") return resolve(j.result);
          if (j.state === "failed") {
            return reject(new Error(page.t("designer_send_failed", "Failed: {reason}", { reason: page.jobError(j.error) })));
          }
          stateEl.textContent = j.state === "queued" ? page.t("designer_waiting", "Waiting…")
            : page.t("designer_working", "Working… {percent}%", { percent: Math.round((j.progress || 0) * 100) });
          setTimeout(poll, 500);
        }).catch(reject);
      }
      poll();
    });
  }

  function printDoc() {
    try {
      return JSON.parse($("print-doc").value);
    } catch (e) {
      throw new Error(page.t("designer_print_doc_not_json", "The print document is not valid JSON."));
    }
  }

  function starterDoc(d) {
    var doc = d.doc || {};
    return {
      format: "quarvel-designer-print", version: 3, name: d.name || "",
      width_in: typeof doc.widthIn === "number" ? doc.widthIn : 8,
      height_in: typeof doc.heightIn === "number" ? doc.heightIn : 4,
      layers: [], plates: {}
    };
  }

  function fillVersions() {
    var d = shell.current();
    if (!d) return Promise.resolve();
    return shell.call("GET", docs + d.id + "/versions").then(function (data) {
      ["send-version", "picture-version"].forEach(function (id) {
        var sel = $(id), keep = sel.value;
        sel.textContent = "";
        data.versions.slice().reverse().forEach(function (v) {
          var o = document.createElement("option");
          o.value = v.n;
          o.textContent = v.n + (v.label ? " – " + v.label : "");
          sel.appendChild(o);
        });
        if (keep) sel.value = keep;
      });
      return showPictures();
    });
  }

  function showPictures() {
    var d = shell.current(), n = $("picture-version").value, box = $("pictures");
    box.textContent = "";
    if (!d || !n) return;
    ["front", "back"].forEach(function (side) {
      var img = document.createElement("img");
      img.alt = page.t("designer_" + side, side);
      img.height = 120;
      img.onerror = function () { img.remove(); };
      img.src = docs + d.id + "/versions/" + n + "/pictures/" + side + "?t=" + Date.now();
      box.appendChild(img);
    });
  }

  function loadSends() {
    return shell.call("GET", "/api/designer/sends").then(function (group) {
      var body = $("send-rows");
      body.textContent = "";
      var parts = {};
      group.files.forEach(function (f) {
        parts[f.part] = true;
        var tr = document.createElement("tr");
        cell(tr, f.name);
        cell(tr, f.part);
        cell(tr, f.version);
        cell(tr, new Date(f.modified * 1000).toLocaleString());
        cell(tr, f.job_status ? page.t("status_" + f.job_status, f.job_status) + " " + (f.ripped_at || "")
                            : page.t("designer_not_sent_to_rip", "Not sent to a RIP"));
        var a = document.createElement("a");
        a.href = "/?cat=" + encodeURIComponent(f.part) + "&art=" + encodeURIComponent(f.send_id);
        a.textContent = page.t("designer_open", "Open");
        cell(tr, "").appendChild(a);
        body.appendChild(tr);
      });
      var list = $("send-parts");
      list.textContent = "";
      Object.keys(parts).sort().forEach(function (p) {
        var o = document.createElement("option");
        o.value = p;
        list.appendChild(o);
      });
    }).catch(function (e) { say(e.message); });
  }

  shell.opened.push(function (d) {
    $("send").hidden = false;
    var text = JSON.stringify(starterDoc(d), null, 2);
    $("print-doc").defaultValue = text;
    $("print-doc").value = text;
    $("compile-report").textContent = "";
    $("compile-state").textContent = "";
    $("send-state").textContent = "";
    fillVersions().catch(function (e) { say(e.message); });
  });

  $("compile-preview").addEventListener("click", function () {
    var d = shell.current(), state = $("compile-state");
    if (!d) return;
    var body;
    try { body = { print_doc: printDoc() }; } catch (e) { return say(e.message); }
    state.textContent = page.t("designer_waiting", "Waiting…");
    shell.call("POST", docs + d.id + "/compile", body).then(function (r) {
      return follow(r.job, state);
    }).then(function (res) {
      state.textContent = "";
      var rep = res.report, p = $("compile-report");
      p.textContent = page.t("designer_compile_report", "Page {w} × {h} in; plates: {plates}; images: {images}; {overprint}.", {
        w: rep.page_in[0], h: rep.page_in[1], plates: Object.keys(rep.spots).join(", ") || page.t("designer_none", "none"),
        images: rep.images,
        overprint: rep.spots_overprint ? page.t("designer_plates_overprint", "plates overprint")
                                       : page.t("designer_plate_not_overprint", "a plate does not overprint")
      }) + " ";
      var a = document.createElement("a");
      a.href = docs + d.id + "/compiled/" + res.compile_id + ".pdf";
      a.target = "_blank";
      a.textContent = page.t("designer_open_pdf", "Open the PDF ({kb} KB)", { kb: Math.round(res.bytes / 1024) });
      p.appendChild(a);
    }).catch(function (e) { state.textContent = ""; say(e.message); });
  });

  $("send-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var d = shell.current(), state = $("send-state");
    if (!d) return;
    var body;
    try {
      body = { print_doc: printDoc(), part: $("send-part").value, version: parseInt($("send-version").value, 10) };
    } catch (e) { return say(e.message); }
    state.textContent = page.t("designer_waiting", "Waiting…");
    shell.call("POST", docs + d.id + "/send", body).then(function (r) {
      return follow(r.job, state);
    }).then(function (res) {
      state.textContent = "";
      var a = document.createElement("a");
      a.href = res.link;
      a.textContent = res.presets.length
        ? page.t("designer_sent_as_for", "Sent as {name} for {presets}", { name: res.name, presets: res.presets.map(function (p) { return p.name; }).join(", ") })
        : page.t("designer_sent_as", "Sent as {name}", { name: res.name });
      state.appendChild(a);
      return loadSends();
    }).catch(function (e) { state.textContent = ""; say(e.message); });
  });

  $("picture-version").addEventListener("change", showPictures);
  $("picture-form").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var d = shell.current(), file = $("picture-file").files[0], n = $("picture-version").value;
    if (!d || !file || !n) return;
    fetch(docs + d.id + "/versions/" + n + "/pictures/" + $("picture-side").value, {
      method: "PUT",
      headers: { "Content-Type": "image/png", "X-Designer-Device": localStorage.getItem("designerDevice") || "" },
      body: file
    }).then(page.reply, function () { throw page.networkError(); }).then(function (r) {
      say(page.t("designer_picture_stored", "Picture stored: {side} of version {version}.", { side: r.side, version: r.version }));
      $("picture-file").value = "";
      showPictures();
    }).catch(function (e) { say(e.message); });
  });

  // A version saved on this page joins the lists once the save has answered.
  $("version").addEventListener("submit", function () { setTimeout(function () { fillVersions(); }, 500); });

  page.ready.then(loadSends);
})();
