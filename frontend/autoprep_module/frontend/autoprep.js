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

  function readJson(res) {
    return res.text().then(function (text) {
      var body = null;
      try { body = JSON.parse(text); } catch (e) { body = null; }
      if (!res.ok) throw new Error((body && body.error) || ('HTTP ' + res.status));
      return body;
    });
  }

  function postJson(url, payload) {
    return fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload || {}) })
      .then(readJson);
  }

  function layerRow(layer) { return document.querySelector('tr[data-layer="' + layer + '"]'); }
  function num(row, cls) { var v = parseFloat(row.querySelector(cls).value); return isNaN(v) ? 0 : v; }
  function whole(row, cls) { return Math.max(0, Math.trunc(num(row, cls))); }

  function loadParts() {
    textsReady.then(function () { return fetch('/api/autoprep/parts'); }).then(readJson).then(function (body) {
      state.parts = body.parts || [];
      var select = $('ap-part');
      state.parts.forEach(function (p, i) {
        var opt = document.createElement('option');
        opt.value = String(i);
        opt.textContent = p.name + (p.media ? ' (' + p.media + ')' : '') + ' - ' + p.width_in + ' x ' + p.height_in + ' in';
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
    fetch('/api/autoprep/upload', { method: 'POST', body: form }).then(readJson).then(function (body) {
      state.fileId = body.file_id;
      var img = $('ap-preview');
      img.src = 'data:image/jpeg;base64,' + body.cmyk_b64;
      img.width = body.preview_w;
      img.height = body.preview_h;
      img.classList.remove('ap-hidden');
      document.querySelectorAll('.ap-overlay').forEach(function (o) { o.classList.add('ap-hidden'); o.removeAttribute('src'); });
      document.querySelectorAll('.ap-show').forEach(function (c) { c.checked = false; });
      $('ap-file-info').textContent = input.files[0].name + ': ' + body.width_in + ' x ' + body.height_in + ' in';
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
  window.apPage = { status: status, readJson: readJson, postJson: postJson, tr: tr };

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
