// AutoPrep page: choose a part, upload one artwork file, preview its spot layers and download the
// prepared PDF. Talks to the JSON routes under /api/autoprep/.
(function () {
  'use strict';
  var state = { fileId: null, parts: [] };
  var scriptErrors = [];
  window.addEventListener('error', function (ev) {
    scriptErrors.push(String(ev.message));
    document.body.setAttribute('data-script-errors', scriptErrors.join(' | '));
  });
  var $ = function (id) { return document.getElementById(id); };

  // The page's text of `key` from the translation tables (loaded by /static/tm-shell.js), else the
  // English `fallback`; {name} places take vars[name].
  function tr(key, fallback, vars) {
    var text = window.tmI18n ? window.tmI18n.t(key) : key;
    if (text === key) text = fallback;
    Object.keys(vars || {}).forEach(function (name) { text = text.split('{' + name + '}').join(String(vars[name])); });
    return text;
  }
  var textsReady = window.tmShellReady || Promise.resolve();

  function status(text, isError) {
    var el = $('ap-status');
    el.textContent = text || '';
    el.className = isError ? 'ap-error' : '';
  }

  // The sentence of a failed reply: the server's text (already in the page's language), the
  // page's sentence for a reply that carries a bare code, else "not found" or the failed status.
  function replyError(body, status) {
    var text = body && typeof body.error === 'string' ? body.error : '';
    if (/^[a-z][a-z0-9_]*$/.test(text)) text = tr('err_' + text, '');
    if (!text && status === 404) text = tr('err_not_found', 'Not found.');
    return text || tr('err_request_failed', 'The request failed (status {status}).', { status: status });
  }

  function readJson(res) {
    return res.text().then(function (text) {
      var body = null;
      try { body = JSON.parse(text); } catch (e) { body = null; }
      if (!res.ok) throw new Error(replyError(body, res.status));
      return body;
    });
  }

  // fetch() then readJson(); a request that got no answer at all says so in words.
  function fetchJson(url, opts) {
    return fetch(url, opts).then(readJson, function () {
      throw new Error(tr('err_network', 'The Tollmark PC did not answer. Check the connection and try again.'));
    });
  }

  function postJson(url, payload) {
    return fetchJson(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload || {}) });
  }

  function layerRow(layer) { return document.querySelector('tr[data-layer="' + layer + '"]'); }
  function num(row, cls) { var v = parseFloat(row.querySelector(cls).value); return isNaN(v) ? 0 : v; }
  function whole(row, cls) { return Math.max(0, Math.trunc(num(row, cls))); }

  function loadParts() {
    textsReady.then(function () { return fetchJson('/api/autoprep/parts'); }).then(function (body) {
      state.parts = body.parts || [];
      var select = $('ap-part');
      state.parts.forEach(function (p, i) {
        var opt = document.createElement('option');
        opt.value = String(i);
        opt.textContent = tr('autoprep_part_choice', '{name}{media} - {w} x {h} in',
                           { name: p.name, media: p.media ? ' (' + p.media + ')' : '', w: p.width_in, h: p.height_in });
        select.appendChild(opt);
      });
      $('ap-parts-root').textContent = body.parts_root ? tr('autoprep_parts_from', 'Parts from {folder}', { folder: body.parts_root })
                                                       : tr('autoprep_no_parts', 'No part library found.');
    }).catch(function (e) { status(e.message, true); })
      .then(function () { document.body.setAttribute('data-ready', '1'); });
  }

  function choosePart() {
    var i = $('ap-part').value;
    if (i === '') return;
    var p = state.parts[Number(i)];
    $('ap-width').value = p.width_in;
    $('ap-height').value = p.height_in;
  }

  function upload(ev) {
    ev.preventDefault();
    var input = $('ap-file');
    if (!input.files.length) { status(tr('autoprep_choose_file', 'Choose a PDF, PNG or JPEG file first.'), true); return; }
    var form = new FormData();
    form.append('file', input.files[0]);
    form.append('width_in', $('ap-width').value);
    form.append('height_in', $('ap-height').value);
    status(tr('autoprep_uploading', 'Uploading...'));
    $('ap-upload').disabled = true;
    fetchJson('/api/autoprep/upload', { method: 'POST', body: form }).then(function (body) {
      state.fileId = body.file_id;
      var img = $('ap-preview');
      img.src = 'data:image/jpeg;base64,' + body.cmyk_b64;
      img.width = body.preview_w;
      img.height = body.preview_h;
      img.classList.remove('ap-hidden');
      document.querySelectorAll('.ap-overlay').forEach(function (o) { o.classList.add('ap-hidden'); o.removeAttribute('src'); });
      document.querySelectorAll('.ap-show').forEach(function (c) { c.checked = false; });
      $('ap-file-info').textContent = tr('autoprep_file_size', '{file}: {w} x {h} in',
                                          { file: input.files[0].name, w: body.width_in, h: body.height_in });
      $('ap-prep').disabled = false;
      $('ap-download').classList.add('ap-hidden');
      status(tr('autoprep_uploaded', 'Uploaded.'));
    }).catch(function (e) { status(e.message, true); })
      .then(function () { $('ap-upload').disabled = false; });
  }

  function refreshOverlay(layer) {
    var row = layerRow(layer);
    var overlay = document.querySelector('[data-overlay="' + layer + '"]');
    if (!row.querySelector('.ap-show').checked || !state.fileId) { overlay.classList.add('ap-hidden'); return; }
    var mode = row.querySelector('.ap-mode');
    postJson('/api/autoprep/mask', {
      file_id: state.fileId,
      layer: layer,
      mode: mode ? mode.value : 'content',
      tint_pct: num(row, '.ap-pct') || 100,
      choke_px: whole(row, '.ap-choke'),
      spread_px: whole(row, '.ap-spread')
    }).then(function (body) {
      overlay.src = 'data:image/png;base64,' + body.mask_b64;
      overlay.classList.remove('ap-hidden');
    }).catch(function (e) { status(e.message, true); });
  }

  function prep() {
    if (!state.fileId) return;
    var w = layerRow('white'), p = layerRow('primer'), v = layerRow('varnish');
    var payload = {
      file_id: state.fileId,
      white_pct: num(w, '.ap-pct'), white_choke: whole(w, '.ap-choke'), white_spread: whole(w, '.ap-spread'),
      primer_pct: num(p, '.ap-pct'), primer_choke: whole(p, '.ap-choke'), primer_spread: whole(p, '.ap-spread'),
      varnish_pct: num(v, '.ap-pct'), varnish_choke: whole(v, '.ap-choke'), varnish_spread: whole(v, '.ap-spread'),
      varnish_mode: v.querySelector('.ap-mode').value
    };
    status(tr('autoprep_preparing', 'Preparing...'));
    $('ap-prep').disabled = true;
    postJson('/api/autoprep/prep', payload).then(function (body) {
      var a = $('ap-download');
      a.href = body.download_url;
      a.classList.remove('ap-hidden');
      $('ap-prep-info').textContent = tr('autoprep_prepared_size', 'Prepared PDF: {kb} KB', { kb: Math.round(body.size_bytes / 1024) });
      status(tr('autoprep_prepared', 'Prepared.'));
    }).catch(function (e) { status(e.message, true); })
      .then(function () { $('ap-prep').disabled = false; });
  }

  // The artboard editor on the same page talks to the server the same way.
  window.apPage = { status: status, readJson: readJson, fetchJson: fetchJson, postJson: postJson, tr: tr };

  document.addEventListener('DOMContentLoaded', function () {
    loadParts();
    $('ap-part').addEventListener('change', choosePart);
    $('ap-upload-form').addEventListener('submit', upload);
    $('ap-prep').addEventListener('click', prep);
    document.querySelectorAll('tr[data-layer]').forEach(function (row) {
      var layer = row.getAttribute('data-layer');
      row.querySelectorAll('input, select').forEach(function (el) {
        el.addEventListener('change', function () { refreshOverlay(layer); });
      });
    });
  });
})();
