// Helpers the editor page's scripts share: element lookup, the status line, table cells and the
// reading of a JSON reply (an error reply becomes an Error carrying the server's text).
window.DesignerPage = (function () {
  "use strict";
  function $(id) { return document.getElementById(id); }
  function say(text) { $("message").textContent = text || ""; }

  function cell(row, text) {
    var td = document.createElement("td");
    td.textContent = text === null || text === undefined ? "" : String(text);
    row.appendChild(td);
    return td;
  }

  function reply(r) {
    return r.text().then(function (t) {
      var data = null;
      try { data = t ? JSON.parse(t) : null; } catch (e) { data = null; }
      if (!r.ok) throw new Error(replyError(data, r.status));
      return data;
    });
  }

  // The sentence of a failed reply: the server's text (already in the page's language), the
  // page's sentence for a reply that carries a bare code, else "not found" or the failed status.
  function replyError(data, status) {
    var text = data && typeof data.error === "string" ? data.error : "";
    if (/^[a-z][a-z0-9_]*$/.test(text)) text = t("err_" + text, "");
    if (!text && status === 404) text = t("err_not_found", "Not found.");
    return text || t("err_request_failed", "The request failed (status {status}).", { status: status });
  }

  // The error of a request that got no answer at all, in words.
  function networkError() {
    return new Error(t("err_network", "The Tollmark PC did not answer. Check the connection and try again."));
  }

  // fetch() then reply(); a request that got no answer says so in words.
  function fetchJson(url, opts) {
    return fetch(url, opts).then(reply, function () { throw networkError(); });
  }

  // The page's text of `key` in its language (the translation tables, once tm-shell.js has them),
  // else `fallback`; {name} places take vars[name].
  function t(key, fallback, vars) {
    var text = window.tmI18n ? window.tmI18n.t(key) : key;
    if (text === key) text = fallback;
    Object.keys(vars || {}).forEach(function (name) { text = text.split("{" + name + "}").join(String(vars[name])); });
    return text;
  }

  // Why a designer job or step failed, in words: its error's code ("unreadable", "too_large"...)
  // with the limit it names; never the bare code.
  var JOB_REASONS = {
    unreadable: "the file cannot be read", too_large: "it is larger than the program allows",
    not_found: "the item was not found", layer_exists: "a layer of that name exists already",
    invalid: "a value is not valid", disk_full: "the disk of this PC is full",
    not_saved: "a file could not be saved", failed: "an unexpected error"
  };
  function jobError(error) {
    var e = error || {};
    var code = typeof e.code === "string" && JOB_REASONS[e.code] ? e.code : "failed";
    var text = t("designer_job_" + code, JOB_REASONS[code]);
    if (e.limit) text += " (" + e.limit + ")";
    else if (e.field) text += " (" + e.field + ")";
    return text;
  }

  // Settles once the translation tables are loaded (at once when the page has no shell).
  var ready = window.tmShellReady || Promise.resolve();

  return { $: $, say: say, cell: cell, reply: reply, replyError: replyError, networkError: networkError, fetchJson: fetchJson,
           t: t, ready: ready, jobError: jobError };
})();
