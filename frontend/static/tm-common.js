// What every page shares: the JSON helper, the navigation bar, the language menu, the data notices
// and the plain notice for parts of the program that are not built yet.
(function () {
  "use strict";
  var t = function (key, vars) { return window.tmI18n ? window.tmI18n.t(key, vars) : key; };

  function answerOf(status, text) {
    var data = null;
    try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
    return { status: status, ok: status >= 200 && status < 300, data: data };
  }

  // A form sent with XMLHttpRequest, which reports how much of the body has gone out:
  // progress(sent, total) while it is sent, progress(total, total, true) once the server has all of it.
  function sendWithProgress(method, url, body, progress) {
    return new Promise(function (resolve) {
      var xhr = new XMLHttpRequest();
      xhr.open(method, url);
      xhr.withCredentials = true;
      xhr.upload.onprogress = function (ev) { if (ev.lengthComputable) progress(ev.loaded, ev.total, false); };
      xhr.upload.onload = function (ev) { progress(ev.total || 0, ev.total || 0, true); };
      xhr.onload = function () { resolve(answerOf(xhr.status, xhr.responseText)); };
      xhr.onerror = xhr.onabort = function () { resolve({ status: 0, ok: false, data: { error: t("err_network") } }); };
      xhr.send(body);
    });
  }

  // fetch() with JSON in and out. Resolves {status, ok, data}; never rejects for an HTTP status.
  // options.progress, for a FormData body, is told how far the upload is (see sendWithProgress).
  function api(method, url, body, options) {
    if (options && typeof options.progress === "function" && body instanceof FormData)
      return sendWithProgress(method, url, body, options.progress);
    var opts = { method: method, headers: {}, credentials: "same-origin" };
    if (body instanceof FormData) {
      opts.body = body;
    } else if (body !== undefined) {
      opts.headers["Content-Type"] = "application/json";
      opts.body = JSON.stringify(body);
    }
    return fetch(url, opts).then(function (res) {
      return res.text().then(function (text) {
        var data = null;
        try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
        return { status: res.status, ok: res.ok, data: data };
      });
    }).catch(function () {
      return { status: 0, ok: false, data: { error: t("err_network") } };
    });
  }

  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === "text") node.textContent = attrs[k];
      else if (k === "className") node.className = attrs[k];
      else if (k.indexOf("on") === 0) node.addEventListener(k.slice(2), attrs[k]);
      else node.setAttribute(k, attrs[k]);
    });
    (children || []).forEach(function (c) { if (c) node.appendChild(typeof c === "string" ? document.createTextNode(c) : c); });
    return node;
  }

  // The message of a failed answer: the server's translated "error", else a generic text.
  // An answer that carries a bare code ("licence_not_accepted") shows the sentence kept for it.
  function errorText(res) {
    if (res && res.data && typeof res.data.error === "string") {
      var code = res.data.error;
      if (/^[a-z][a-z0-9_]*$/.test(code) && t("err_" + code) !== "err_" + code) return t("err_" + code);
      return code;
    }
    return t("err_request_failed", { status: res ? res.status : 0 });
  }

  // Resolves true when this page runs on this PC and the folder `path` is not there: on this PC a
  // folder is looked at before it is named to the server, so a folder not made yet is an offer rather
  // than a refused request. Elsewhere (or when the look fails, the server's own look among them: a
  // share that refuses this PC is no folder to make) false: the server's own check decides.
  function folderMissingOnThisPc(path) {
    if (!String(path || "").trim()) return Promise.resolve(false);
    return api("GET", "/api/settings").then(function (res) {
      if (!res.ok || !res.data || res.data.caller_is_this_pc !== true) return false;
      return api("POST", "/api/check-folder", { path: path }).then(function (got) {
        return got.ok && !!got.data && got.data.exists === false && !got.data.code;
      });
    });
  }

  // Shows in `box` that the feature behind `res` is not built yet; true when that was the case.
  function notBuilt(res, box) {
    if (!res || res.status !== 501) return false;
    if (box) {
      box.innerHTML = "";
      box.appendChild(el("div", { className: "notice notice-info", text: t("page_not_built") }));
    }
    return true;
  }

  function hasFeature(name) {
    return typeof window.hasDevFeature === "function" ? window.hasDevFeature(name) : false;
  }

  function buildNav() {
    var nav = document.getElementById("tm-nav");
    if (!nav) return;
    var here = location.pathname;
    var links = [["/", "nav_dashboard"], ["/jobs", "nav_jobs"], ["/versions", "nav_versions"],
                 ["/report", "nav_report"], ["/network/sheet", "nav_network_sheet"]];
    if (hasFeature("queue")) links.push(["/queue", "nav_queue"]);
    if (hasFeature("prepress")) links.push(["/prepare", "nav_prepare"], ["/autoprep", "nav_autoprep"]);
    if (hasFeature("designer")) links.push(["/designer/", "nav_designer"]);
    var list = el("div", { className: "nav-links" });
    links.forEach(function (l) {
      list.appendChild(el("a", { href: l[0], className: here === l[0] ? "active" : "", text: t(l[1]) }));
    });
    var brand = el("a", { href: "/", className: "brand" }, [
      el("img", { src: "/static/icons/favicon-192.png", width: "28", height: "28", alt: "",
        onerror: function (ev) { ev.target.remove(); } }),
      el("span", { text: "Tollmark" })]);
    var lang = el("select", { id: "tm-lang", "aria-label": t("language_label") });
    lang.addEventListener("change", function () {
      api("PUT", "/api/language", { language: lang.value }).then(function (res) {
        if (res.ok) location.reload();
        else alert(errorText(res));
      });
    });
    nav.innerHTML = "";
    nav.appendChild(brand);
    nav.appendChild(list);
    nav.appendChild(el("label", { className: "lang" }, [el("span", { text: t("language_label") }), lang]));
    api("GET", "/api/languages").then(function (res) {
      if (!res.ok || !res.data) return;
      (res.data.available || []).forEach(function (l) {
        var o = el("option", { value: l.code, text: l.native_name || l.name || l.code });
        if (l.code === res.data.page) o.selected = true;
        lang.appendChild(o);
      });
    });
  }

  function showNotices() {
    var box = document.getElementById("tm-notices");
    if (!box) return;
    api("GET", "/api/data-notices").then(function (res) {
      if (!res.ok || !res.data) return;
      box.innerHTML = "";
      (res.data.notices || []).forEach(function (n) {
        if (!n || typeof n !== "object") return;
        var vars = { count: n.count !== undefined ? n.count : "", file: n.file || "", backup_at: fmtDate(n.backup_at || "") };
        var text = typeof n.count === "number"
          ? plural("data_notice_" + n.kind, n.count, Object.assign(vars, { count: fmtNum(n.count, 0) }))
          : t("data_notice_" + n.kind, vars);
        var line = el("div", { className: "notice notice-warn" }, [el("span", { text: text })]);
        if (Array.isArray(n.lost) && n.lost.length)
          line.appendChild(el("span", { text: " " + t("data_notice_lost_tables", { tables: n.lost.join(", ") }) }));
        if (n.file) line.appendChild(el("span", { className: "muted", text: " " + t("data_notice_kept_as", { file: n.file }) }));
        line.appendChild(el("button", {
          type: "button", className: "link", text: t("data_notice_dismiss"),
          onclick: function () {
            // Gone already (another screen dismissed it) is as good as dismissed; a failed save is told.
            api("POST", "/api/data-notices/dismiss", { id: n.id }).then(function (r) {
              if (r.ok || r.status === 404) line.remove();
              else alert(errorText(r));
            });
          }
        }));
        box.appendChild(line);
      });
    });
  }

  // The translation key of each road state the pipeline summary reports.
  var STATE_KEYS = {
    ready: "pipeline_ready_in_hmi", parsed: "dash_isi_parsed", ripping: "pipeline_isi_arriving",
    sent: "dash_sent_to_onyx", prepared: "pipeline_prepared", pending: "pipeline_pending", failed: "status_failed"
  };

  // Pages of a job the RIP has given back so far, of the page files sent to it.
  function pagesBack(job) {
    var sent = 0, back = 0;
    (job.artifacts || []).forEach(function (a) {
      if (a.role === "onyx_pdf") sent++;
      else if (a.role === "isi" && (a.status === "found" || a.status === "parsed" || a.status === "copied")) back++;
    });
    return { done: Math.min(back, sent), total: sent };
  }

  // Where a job of the job list is on its road (sent, ripping, ready...), in the page's language,
  // from the pipeline summary the list carries; `status` is the row's status ("ok" when empty).
  // Every page that lists jobs words their state with this.
  function jobState(job, status) {
    var p = job.pipeline;
    if (status !== "failed" && job.destination === "local") return t("status_local");  // never went to the RIP
    if (status === "failed" || !p || !p.state) return t("status_" + status);
    if (p.state === "adopted") return t(job.adopted_state === "replaced" ? "pipeline_adopted_replaced" : "pipeline_adopted");
    if (p.state === "sent" && p.stalled)
      return t("pipeline_no_isi_after", { m: Math.max(1, Math.floor((Number(p.waited_s) || 0) / 60)) });
    if (p.state === "parsed" && p.publish_blocked) {
      var b = p.publish_blocked;
      // Names the part, in the reader's language.
      if (b.code === "no_folder")
        return job.category ? t("err_part_no_printer_folder", { part: job.category }) : t("err_no_printer_folder_for_media");
      return t(b.folder && !b.reachable ? "pipeline_printer_folder_unreachable" : "pipeline_waiting_to_copy");
    }
    if (p.state === "ripping") {
      var back = pagesBack(job);
      if (back.total > 1) return t("jobs_ripping_pages", { done: back.done, total: back.total });
    }
    return STATE_KEYS[p.state] ? t(STATE_KEYS[p.state]) : (p.label || t("status_" + status));
  }

  // Dates and numbers as the page's language writes them.
  function pageLang() { return (window.tmI18n && window.tmI18n.lang) || "en"; }

  // A stored local time ("2026-12-28 01:42:05", or a day "2026-12-28"), or a UTC time as the print
  // log keeps it ("2026-12-28T01:42:05Z", shown in this PC's time), in the page's language; any
  // other text is shown as it is.
  function fmtDate(text) {
    if (!text) return "";
    var m = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(Z)?)?/.exec(String(text));
    if (!m) return String(text);
    var d = m[7] ? new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)))
                 : new Date(+m[1], +m[2] - 1, +m[3], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
    if (isNaN(d.getTime())) return String(text);
    var opts = m[4] ? { dateStyle: "medium", timeStyle: "short", hourCycle: "h23" } : { dateStyle: "medium" };
    try { return new Intl.DateTimeFormat(pageLang(), opts).format(d); } catch (e) { return String(text); }
  }

  // A number with `decimals` digits after the page language's decimal sign.
  function fmtNum(v, decimals) {
    var n = Number(v) || 0;
    try {
      return new Intl.NumberFormat(pageLang(), { minimumFractionDigits: decimals, maximumFractionDigits: decimals }).format(n);
    } catch (e) { return n.toFixed(decimals); }
  }

  // A measure with as many decimals as it has, at most `most` ("95", "239,96"), as the page's
  // language writes numbers.
  function fmtFigure(v, most) {
    var n = Number(v) || 0;
    try {
      return new Intl.NumberFormat(pageLang(), { maximumFractionDigits: most }).format(n);
    } catch (e) { return String(Math.round(n * Math.pow(10, most)) / Math.pow(10, most)); }
  }

  // A size in bytes in megabytes with one decimal, as the page's language writes numbers.
  function fmtMegabytes(bytes) { return fmtNum((Number(bytes) || 0) / 1048576, 1); }

  // A sum of money in `currency` (three letters) with the currency's own decimals: one rule for a
  // cost on every page, as the Report and the CSV export round it.
  function fmtMoney(v, currency) {
    var n = Number(v) || 0, code = String(currency || "").toUpperCase();
    try {
      return new Intl.NumberFormat(pageLang(), { style: "currency", currency: code }).format(n);
    } catch (e) { return fmtNum(n, 2) + " " + code; }
  }

  // The ink of a job, one figure on every page: the corrected total; a job with none shows the
  // RIP's raw figure, named as such. "" when neither is known.
  function inkText(corrected, raw) {
    var c = Number(corrected) || 0, r = Number(raw) || 0;
    if (c) return fmtNum(c, 2);
    if (r) return t("ink_raw_figure", { ml: fmtNum(r, 2) });
    return "";
  }

  // `values` with their numbers written as the page's language writes them (whole numbers without
  // decimals, others with one), as the server reads a kept reason.
  function numbersIn(values) {
    var out = {};
    Object.keys(values).forEach(function (k) {
      var v = values[k];
      out[k] = typeof v === "number" ? fmtNum(v, v === Math.floor(v) ? 0 : 1) : v;
    });
    return out;
  }

  // Why a job failed, in the page's language: a row keeps the sentence by its key and values
  // ({"key": ..., "values": {...}}); older rows and details of the preparation hold plain text.
  function reasonText(kept) {
    var text = kept == null ? "" : String(kept);
    if (text.charAt(0) !== "{") return text;
    try {
      var r = JSON.parse(text);
      if (r && typeof r.key === "string") return t(r.key, numbersIn(r.values && typeof r.values === "object" ? r.values : {}));
    } catch (e) { /* plain text after all */ }
    return text;
  }

  // A job whose ripped file came back at another resolution than the job's: what the printer gets
  // and what that means for its ink figure; "" for any other job.
  function resolutionNote(job) {
    var m = job && job.resolution_mismatch;
    if (!m || !m.job || !m.file) return "";
    return t("jobs_resolution_mismatch", { file: m.file, job: m.job });
  }

  // The class of a job's state cell: its status, and a warning colour for a job whose ripped file
  // came back at another resolution than the job's, however far it went.
  function stateClass(job, status) {
    var m = job && job.resolution_mismatch;
    return "status status-" + (status !== "failed" && m && m.job && m.file ? "warning" : status);
  }

  // A job's resolution, and the ripped file's beside it when the RIP wrote another.
  function resolutionText(job) {
    var m = job && job.resolution_mismatch;
    if (!m || !m.job || !m.file) return (job && job.resolution) || "";
    return t("jobs_resolution_file", { job: m.job, file: m.file });
  }

  // A preset as a pick list offers it: its name, its resolution, and a mark on one that has no
  // resolution the printer knows (it takes no PDF until one is set).
  function presetChoice(p) {
    return (p.name || p.id) + (p.resolution ? " · " + p.resolution : "") +
           (p.no_resolution ? " " + t("preset_choice_no_resolution") : "");
  }

  // The text of `key` for `n` things by the page language's plural rules: `key` + "_one" (or
  // "_two", "_few"...) where the translations hold one for n's form, else `key`; n is written as the
  // page's language writes numbers, as {n}.
  function plural(key, n, vars) {
    var values = {};
    Object.keys(vars || {}).forEach(function (k) { values[k] = vars[k]; });
    values.n = fmtNum(n, 0);
    var form = "other";
    try { form = new Intl.PluralRules(pageLang()).select(Number(n) || 0); } catch (e) { /* "other" */ }
    var own = key + "_" + form;
    var text = t(own, values);
    return text !== own ? text : t(key, values);
  }

  // A listed PDF's first page in millimetres ("216 × 279 mm"), or "" when its size is unknown.
  function fmtPageMm(f) {
    if (f.page_w_in == null || f.page_h_in == null) return "";
    return fmtFigure(f.page_w_in * 25.4, 0) + " × " + fmtFigure(f.page_h_in * 25.4, 0) + " mm";
  }

  window.tm = { api: api, el: el, t: t, errorText: errorText, notBuilt: notBuilt, folderMissingOnThisPc: folderMissingOnThisPc, hasFeature: hasFeature, fmtDate: fmtDate,
               fmtPageMm: fmtPageMm, jobState: jobState, fmtNum: fmtNum, fmtFigure: fmtFigure,
               fmtMegabytes: fmtMegabytes, fmtMoney: fmtMoney, inkText: inkText,
               reasonText: reasonText, resolutionNote: resolutionNote,
               stateClass: stateClass, resolutionText: resolutionText,
               presetChoice: presetChoice, plural: plural };

  function init() {
    buildNav();
    showNotices();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
