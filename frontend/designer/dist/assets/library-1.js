// The artwork library: the PDFs of the pinned art folders and the finished uploads, with their
// preview pictures, and uploads of new artwork in chunks that resume where they stopped.
(function () {
  "use strict";
  var page = window.DesignerPage;
  var $ = page.$, say = page.say, cell = page.cell;
  var shell = window.designerShell;
  var CHUNK = 8388608;
  var PARALLEL = 4;  // chunks in flight at once

  function sizeText(bytes) {
    if (bytes >= 1073741824) return (bytes / 1073741824).toFixed(1) + " GB";
    if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + " MB";
    if (bytes >= 1024) return Math.round(bytes / 1024) + " KB";
    return bytes + " B";
  }

  function details(item) {
    if (item.pages) return item.pages === 1 ? page.t("designer_one_page", "1 page") : page.t("designer_pages", "{n} pages", { n: item.pages });
    if (item.pixels) return item.pixels[0] + " × " + item.pixels[1] + " px" + (item.ppi ? ", " + item.ppi + " ppi" : "");
    return "";
  }

  function wait(ms) { return new Promise(function (ok) { setTimeout(ok, ms); }); }

  // Follows a designer job until it ends.
  function follow(jobId) {
    return shell.call("GET", "/api/designer/jobs/" + jobId).then(function (job) {
      if (job.state === "done" || job.state === "failed") return job;
      return wait(500).then(function () { return follow(jobId); });
    });
  }

  function showProxy(td, item) {
    td.textContent = "";
    var url = "/api/designer/library/" + item.id + "/proxy";
    if (item.proxy === "ready") {
      var img = document.createElement("img");
      img.src = url;
      img.alt = item.name;
      img.className = "proxy";
      img.style.maxWidth = "96px";
      img.style.maxHeight = "96px";
      td.appendChild(img);
      return;
    }
    if (item.proxy === "failed") {
      td.textContent = page.t("designer_no_preview", "No preview");
      return;
    }
    var make = document.createElement("button");
    make.textContent = page.t("designer_make_preview", "Make preview");
    make.addEventListener("click", function () {
      make.disabled = true;
      fetch(url).catch(function () { throw page.networkError(); }).then(function (r) {
        if (r.status === 200) return "ready";
        if (r.status === 202) return r.json().then(function (d) { return follow(d.job); })
          .then(function (job) { return job.state === "done" ? "ready" : "failed"; });
        return "failed";
      }).then(function (state) {
        item.proxy = state;
        showProxy(td, item);
      }).catch(function (e) { make.disabled = false; say(e.message); });
    });
    td.appendChild(make);
  }

  function row(body, item) {
    var tr = document.createElement("tr");
    cell(tr, item.name);
    cell(tr, item.source === "upload" ? page.t("designer_source_upload", "Upload") : item.folder + (item.subfolder ? " / " + item.subfolder : ""));
    cell(tr, item.kind === "pdf" ? "PDF" : page.t("designer_kind_image", "Image"));
    cell(tr, sizeText(item.bytes));
    cell(tr, details(item));
    cell(tr, item.modified);
    showProxy(cell(tr, ""), item);
    var actions = cell(tr, "");
    if (item.source === "upload") {
      var del = document.createElement("button");
      del.textContent = page.t("designer_delete", "Delete");
      del.addEventListener("click", function () {
        if (!confirm(page.t("designer_delete_upload_confirm", "Delete the upload {name}? Designs that use it keep their copy.", { name: item.name }))) return;
        shell.call("DELETE", "/api/designer/uploads/" + item.id.slice(2)).then(loadLibrary)
          .catch(function (e) { say(e.message); });
      });
      actions.appendChild(del);
    }
    body.appendChild(tr);
  }

  function loadLibrary() {
    return shell.call("GET", "/api/designer/library").then(function (data) {
      var body = $("library-rows");
      body.textContent = "";
      data.pinned.forEach(function (item) { row(body, item); });
      data.uploads.forEach(function (item) { row(body, item); });
      $("library-folders").textContent = data.folders.length
        ? page.t("designer_art_folders", "Art folders: {folders}", { folders: data.folders.map(function (f) { return f.name + " (" + f.count + ")"; }).join(", ") })
        : page.t("designer_no_art_folders", "No art folders are pinned.");
    }).catch(function (e) { say(e.message); });
  }

  function putChunk(id, file, n) {
    var blob = file.slice(n * CHUNK, Math.min(file.size, (n + 1) * CHUNK));
    return fetch("/api/designer/uploads/" + id + "/" + n, {
      method: "PUT", headers: { "Content-Type": "application/octet-stream" }, body: blob
    }).then(page.reply, function () { throw page.networkError(); });
  }

  // Sends the chunks the server does not have yet, a few at a time, then finishes.
  function sendFile(file, upload) {
    var have = {};
    upload.received.forEach(function (n) { have[n] = true; });
    var todo = [];
    for (var n = 0; n < upload.chunks; n++) if (!have[n]) todo.push(n);
    var done = upload.received.length;
    function lane() {
      if (!todo.length) return Promise.resolve();
      var n = todo.shift();
      return putChunk(upload.id, file, n).then(function () {
        done += 1;
        $("upload-progress").value = done / upload.chunks;
        $("upload-state").textContent = page.t("designer_sending_chunks", "Sending {file}: {done} of {total}", { file: file.name, done: done, total: upload.chunks });
        return lane();
      });
    }
    var lanes = [];
    for (var i = 0; i < PARALLEL; i++) lanes.push(lane());
    return Promise.all(lanes).then(function () {
      return shell.call("POST", "/api/designer/uploads/" + upload.id + "/finish");
    });
  }

  function resumeKey(file) { return "designerUpload:" + file.name + ":" + file.size + ":" + file.lastModified; }

  // A transfer cut off earlier goes on with the same upload when the server still has it open.
  function startOrResume(file) {
    var known = localStorage.getItem(resumeKey(file));
    var fresh = function () {
      return shell.call("POST", "/api/designer/uploads", { name: file.name, bytes: file.size }).then(function (u) {
        localStorage.setItem(resumeKey(file), u.id);
        return u;
      });
    };
    if (!known || !/^[0-9a-f]{32}$/.test(known)) return fresh();
    return shell.call("GET", "/api/designer/uploads/" + known).then(function (u) {
      return u.state === "open" ? u : fresh();
    }, fresh);
  }

  $("library-upload").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var file = $("library-file").files[0];
    if (!file) return;
    var button = $("library-send");
    button.disabled = true;
    $("upload-progress").hidden = false;
    $("upload-progress").value = 0;
    startOrResume(file).then(function (upload) { return sendFile(file, upload); }).then(function (item) {
      localStorage.removeItem(resumeKey(file));
      say(page.t("designer_uploaded", "Uploaded: {name}", { name: item.name }));
      $("upload-state").textContent = "";
      $("library-file").value = "";
      return loadLibrary();
    }).catch(function (e) {
      $("upload-state").textContent = "";
      say(e.message + (e.data && e.data.missing ? " (" + page.t("designer_send_again_to_resume", "send the file again to resume") + ")" : ""));
    }).then(function () {
      button.disabled = false;
      $("upload-progress").hidden = true;
    });
  });
  $("library-refresh").addEventListener("click", loadLibrary);

  page.ready.then(loadLibrary);
})();
