// A small editor shell over the designer API: list, create, open and rename designs, show their
// tiles and versions, take and release the edit lock.
(function () {
  "use strict";
  var api = "/api/designer/docs";
  var deviceId = localStorage.getItem("designerDevice");
  if (!deviceId || !/^[A-Za-z0-9_-]{8,64}$/.test(deviceId)) {
    deviceId = "dev-" + Array.from(crypto.getRandomValues(new Uint8Array(12)), function (b) {
      return b.toString(16).padStart(2, "0");
    }).join("");
    localStorage.setItem("designerDevice", deviceId);
  }
  var current = null;  // the open design's summary
  var renewTimer = null;

  var page = window.DesignerPage;
  var $ = page.$, say = page.say, cell = page.cell;

  function call(method, url, body) {
    var opts = { method: method, headers: { "X-Designer-Device": deviceId } };
    if (body !== undefined) {
      opts.headers["Content-Type"] = "application/json";
      opts.body = JSON.stringify(body);
    }
    return fetch(url, opts).then(function (r) {
      return r.text().then(function (t) {
        var data = null;
        try { data = t ? JSON.parse(t) : null; } catch (e) { data = null; }
        if (!r.ok) {
          var err = new Error(page.replyError(data, r.status));
          err.data = data;
          err.status = r.status;
          throw err;
        }
        return data;
      });
    }, function () { throw page.networkError(); });
  }

  function lockText(lock) {
    if (!lock) return "";
    return lock.device === deviceId ? page.t("designer_lock_you", "you") : (lock.label || lock.device);
  }

  function loadList() {
    return call("GET", api).then(function (data) {
      var body = $("design-rows");
      body.textContent = "";
      data.docs.forEach(function (d) {
        var tr = document.createElement("tr");
        cell(tr, d.name || page.t("designer_unnamed", "(unnamed)"));
        cell(tr, d.part_id);
        cell(tr, d.revision);
        cell(tr, d.versions);
        cell(tr, d.updated_at);
        cell(tr, lockText(d.lock));
        var td = cell(tr, "");
        var open = document.createElement("button");
        open.textContent = page.t("designer_open", "Open");
        open.addEventListener("click", function () { openDesign(d.id); });
        td.appendChild(open);
        body.appendChild(tr);
      });
    }).catch(function (e) { say(e.message); });
  }

  function showLock() {
    var lock = current && current.lock;
    var p = $("lock-state");
    p.className = lock && lock.device === deviceId ? "mine" : "";
    p.textContent = !lock ? page.t("designer_lock_none", "Nobody is editing this design.") :
      lock.device === deviceId ? page.t("designer_lock_mine", "You hold the edit lock until {until}.", { until: lock.expires_at }) :
      page.t("designer_lock_other", "Being edited by {who} since {since}.", { who: lock.label || lock.device, since: lock.since });
    $("force-lock").hidden = !lock || lock.device === deviceId;
  }

  function openDesign(id) {
    say("");
    return call("GET", api + "/" + id).then(function (d) {
      current = d;
      if (location.hash !== "#" + d.id) history.replaceState(null, "", "#" + d.id);
      $("design").hidden = false;
      $("design-title").textContent = d.name || page.t("designer_unnamed", "(unnamed)");
      $("rename-name").value = d.name || "";
      showLock();
      shell.opened.forEach(function (f) { f(d); });
      return Promise.all([loadTiles(), loadVersions()]);
    }).catch(function (e) { say(e.message); });
  }

  function loadTiles() {
    return call("GET", api + "/" + current.id + "/tiles").then(function (data) {
      var body = $("tile-rows");
      body.textContent = "";
      data.tiles.forEach(function (t) {
        var tr = document.createElement("tr");
        cell(tr, t.layer); cell(tr, t.tx); cell(tr, t.ty); cell(tr, t.bytes);
        body.appendChild(tr);
      });
    });
  }

  function loadVersions() {
    return call("GET", api + "/" + current.id + "/versions").then(function (data) {
      var body = $("version-rows");
      body.textContent = "";
      data.versions.forEach(function (v) {
        var tr = document.createElement("tr");
        cell(tr, v.n); cell(tr, v.label); cell(tr, v.created_at); cell(tr, v.revision);
        body.appendChild(tr);
      });
    });
  }

  function refreshSummary(summary) {
    var doc = current.doc;
    current = summary;
    current.doc = doc;
    showLock();
    loadList();
  }

  function lock(force) {
    return call("POST", api + "/" + current.id + "/lock", { device: deviceId, label: navigator.platform || "", force: !!force })
      .then(function (s) {
        refreshSummary(s);
        clearInterval(renewTimer);
        renewTimer = setInterval(function () {
          if (current && current.lock && current.lock.device === deviceId) lock(false);
        }, 60000);
      })
      .catch(function (e) {
        if (e.data && e.data.lock) { current.lock = e.data.lock; showLock(); }
        say(e.message);
      });
  }

  $("create").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var doc = { schemaVersion: 1, name: $("new-name").value, partId: $("new-part").value, layers: [] };
    call("POST", api, { doc: doc }).then(function (s) {
      $("new-name").value = "";
      $("new-part").value = "";
      return loadList().then(function () { return openDesign(s.id); });
    }).catch(function (e) { say(e.message); });
  });

  $("rename").addEventListener("submit", function (ev) {
    ev.preventDefault();
    var doc = Object.assign({}, current.doc, { name: $("rename-name").value });
    fetch(api + "/" + current.id, {
      method: "PUT",
      headers: { "Content-Type": "application/json", "X-Designer-Device": deviceId, "If-Match": String(current.revision) },
      body: JSON.stringify({ doc: doc })
    }).then(function (r) {
      return r.text().then(function (text) {
        var data = null;
        try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
        return { ok: r.ok, status: r.status, data: data || {} };
      });
    }, function () { throw page.networkError(); })
      .then(function (res) {
        if (!res.ok) {
          say(res.data.code === "stale" ? page.t("designer_stale", "The design was changed elsewhere; it has been reloaded.")
                                        : page.replyError(res.data, res.status));
          return openDesign(current.id);
        }
        current.doc = doc;
        refreshSummary(Object.assign(res.data, { doc: doc }));
        $("design-title").textContent = res.data.name || page.t("designer_unnamed", "(unnamed)");
      }).catch(function (e) { say(e.message); });
  });

  $("version").addEventListener("submit", function (ev) {
    ev.preventDefault();
    call("POST", api + "/" + current.id + "/versions", { label: $("version-label").value }).then(function () {
      $("version-label").value = "";
      return Promise.all([loadVersions(), loadList()]);
    }).catch(function (e) { say(e.message); });
  });

  $("take-lock").addEventListener("click", function () { lock(false); });
  $("force-lock").addEventListener("click", function () { lock(true); });
  $("release-lock").addEventListener("click", function () {
    clearInterval(renewTimer);
    call("DELETE", api + "/" + current.id + "/lock").then(refreshSummary).catch(function (e) { say(e.message); });
  });

  // What the other panels of the page share: the API call with this device's id, the open design, and
  // the functions to run when a design is opened or its tiles and versions change.
  var shell = window.designerShell = {
    call: call,
    say: say,
    cell: cell,
    current: function () { return current; },
    opened: [],
    refresh: function () { return current ? Promise.all([loadTiles(), loadVersions()]) : Promise.resolve(); }
  };

  // The lists are built once the page's texts are there, and a design named in the address is
  // opened only once every panel's script has run (on a slow PC a later script may still be on its
  // way when the texts come, and would miss the design's opening).
  var parsed = document.readyState !== "loading" ? Promise.resolve() : new Promise(function (resolve) {
    document.addEventListener("DOMContentLoaded", resolve);
  });
  Promise.all([page.ready, parsed]).then(loadList).then(function () {
    var id = location.hash.slice(1);
    if (/^[0-9a-f]{32}$/.test(id)) openDesign(id);
  });
})();
